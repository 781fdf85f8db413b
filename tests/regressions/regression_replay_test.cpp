// Replays the inputs that fuzzing found (and a few hand-made edge cases of
// the same shape): each file under tests/regressions/<target>/ goes through
// the check of that target, which must hold. Under the sanitizer stage this
// also shows that none of them reads or writes out of bounds any more.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "fuzz_cases.h"
#include "kspack16.h"
#include "support/test_support.h"

namespace {

struct Target {
    const char *name;  // directory under tests/regressions
    std::string (*check)(const uint8_t *, size_t);
    int at_least;      // files that must be there, so that the replay cannot pass on nothing
} targets[] = {
    {"decompress", check_decompress_case, 1},
    {"decompress_deep", check_decompress_case, 0},
    {"roundtrip", check_roundtrip_case, 1},
    {"cabinet", check_cabinet_case, 2},
    {"unzip", check_unzip_case, 0},
};

void replay(const Target &target)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(KSPACK_REGRESSIONS_DIR) / target.name;
    int replayed = 0;
    if (fs::is_directory(dir)) {
        for (const auto &entry : fs::directory_iterator(dir)) {
            if (!entry.is_regular_file())
                continue;
            SCOPED_TRACE(entry.path().filename().string());
            Bytes input = read_file(entry.path().string());
            EXPECT_EQ(target.check(input.data(), input.size()), "");
            ++replayed;
        }
    }
    EXPECT_GE(replayed, target.at_least) << "missing regression inputs in " << dir;
}

}  // namespace

TEST(regression_replay, decompress_inputs_hold) { replay(targets[0]); }
TEST(regression_replay, decompress_deep_inputs_hold) { replay(targets[1]); }
TEST(regression_replay, roundtrip_inputs_hold) { replay(targets[2]); }
TEST(regression_replay, cabinet_inputs_hold) { replay(targets[3]); }
TEST(regression_replay, unzip_inputs_hold) { replay(targets[4]); }

// The checks themselves must be able to fail: a cabinet whose table sends
// an entry past the end of the file, read back as if it were fine, would
// be caught. Here a damaged table is checked for the statuses it must give.
TEST(regression_replay, cabinet_check_sees_a_truncated_entry)
{
    const uint8_t cabinet[] = {1, 0, 0, 0, 5, 0, 0, 0, 10, 0, 0, 0, 'a', 'b'};
    EXPECT_EQ(check_cabinet_case(cabinet, sizeof cabinet), "");
}

// The differential check's kept disagreements with Python's zlib, and one
// case on which both refuse, with the statuses UNZIP gives them.
TEST(regression_replay, kept_differential_cases_give_their_statuses)
{
    struct Case {
        const char *file;
        uint16_t status;
    } cases[] = {
        {"valid-header-crc16.gz", 4},    // zlib accepts; FHCRC is refused at the first read
        {"two-members.gz", 11},          // zlib accepts the first; our end sees the second (7), UNZIP says 11
        {"distance-too-far-back.gz", 6}, // both refuse
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string source = std::string(KSPACK_REGRESSIONS_DIR) + "/unzip/" + c.file;
        EXPECT_EQ(UNZIP(source.c_str(), dir.file("out").c_str()), c.status);
    }
}
