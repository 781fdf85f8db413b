// Replays the setup.inf inputs kept under tests/regressions/setup/ through
// the check of fuzz_setup (fuzz/setup_case.h), which must hold.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "setup_case.h"
#include "support/test_support.h"

TEST(regression_replay, setup_inputs_hold)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(KSPACK_REGRESSIONS_DIR) / "setup";
    int replayed = 0;
    for (const auto &entry : fs::directory_iterator(dir)) {
        SCOPED_TRACE(entry.path().filename().string());
        Bytes input = read_file(entry.path().string());
        EXPECT_EQ(check_setup_case(input.data(), input.size()), "");
        ++replayed;
    }
    EXPECT_GE(replayed, 3) << "missing regression inputs in " << dir;
}
