// The CPUID answers against what the Linux kernel reports for the same CPU
// (the flags line of /proc/cpuinfo): a wrong leaf or bit makes them differ
// on a CPU that has the feature or on one that lacks it.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "common/cpu_features.h"

namespace {

// The words of the first flags line, or an empty set without one.
std::set<std::string> kernel_cpu_flags()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("flags", 0) != 0)
            continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        std::set<std::string> flags;
        for (std::string word; words >> word;)
            flags.insert(word);
        return flags;
    }
    return {};
}

}  // namespace

TEST(cpu_features, agree_with_the_kernel)
{
#if !defined(__linux__) || !(defined(__x86_64__) || defined(__i386__))
    GTEST_SKIP() << "needs Linux on x86";
#else
    const std::set<std::string> flags = kernel_cpu_flags();
    if (flags.empty())
        GTEST_SKIP() << "/proc/cpuinfo has no flags line";
    EXPECT_EQ(cpu_has_pclmul(), flags.count("pclmulqdq") == 1 && flags.count("sse2") == 1);
    EXPECT_EQ(cpu_has_bmi2(), flags.count("bmi2") == 1);
    EXPECT_EQ(cpu_has_bmi1(), flags.count("bmi1") == 1);
    EXPECT_EQ(cpu_has_wide_pclmul(),
              cpu_has_pclmul() && flags.count("vpclmulqdq") == 1 && flags.count("avx2") == 1);
#endif
}

TEST(cpu_features, answers_do_not_change)
{
    const bool pclmul = cpu_has_pclmul(), wide = cpu_has_wide_pclmul(), bmi2 = cpu_has_bmi2(), bmi1 = cpu_has_bmi1();
    EXPECT_TRUE(pclmul || !wide);  // the wide form needs the narrow one
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cpu_has_pclmul(), pclmul);
        EXPECT_EQ(cpu_has_wide_pclmul(), wide);
        EXPECT_EQ(cpu_has_bmi2(), bmi2);
        EXPECT_EQ(cpu_has_bmi1(), bmi1);
    }
}
