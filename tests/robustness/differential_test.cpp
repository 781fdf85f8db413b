// Differential check against a decoder that no one here wrote: gzip members
// made by Python's zlib at random levels, strategies, memory levels and
// window sizes, and damaged copies of them, go through zlib (its verdict is
// written by make_differential_cases.py) and through our decompressor.
// Where both accept, the bytes must be the same. Where one accepts and the
// other refuses, the case must belong to a known, explained difference:
//  - zlib refuses "invalid distance too far back" (a distance reaching
//    before the first byte of the stream); our decoder may take the bytes
//    of its cleared window instead, or refuse as well;
//  - the header has FHCRC (0x02) set: zlib checks the header CRC-16, our
//    reader refuses the flag with code 4;
//  - a second gzip member follows the first: zlib's decompressobj stops
//    after the first and leaves the rest unused, our reader looks at the
//    two bytes after ISIZE and refuses with 7 rather than lose a member.
// Any other disagreement fails the test; every disagreement is copied to
// differential-kept/ in the build tree with its description.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/callbacks.h"
#include "common/error_code.h"
#include "decompress/decompressor.h"
#include "support/test_support.h"

namespace {

struct Verdict {
    bool accepted;
    uint16_t code;  // error_code of the refusal
    Bytes output;
};

Verdict expand_with_library(const Bytes &member)
{
    set_memory_source(member);
    Verdict v{false, 0, {}};
    if (decompress_begin(memory_source, kContainerDetect) != 0) {
        v.code = error_code;
        return v;
    }
    uint8_t buffer[1024];
    for (;;) {
        uint16_t got = decompress_read(buffer, sizeof buffer);
        if (got == kFailed16) {
            v.code = error_code;
            decompress_end();
            return v;
        }
        v.output.insert(v.output.end(), buffer, buffer + got);
        if (got < sizeof buffer)
            break;
    }
    int16_t end = decompress_end();
    v.accepted = end == 0;
    v.code = error_code;
    return v;
}

void keep_case(const std::string &dir, const std::string &name, const std::string &why)
{
    namespace fs = std::filesystem;
    const fs::path kept = fs::path(KSPACK_BINARY_DIR) / "differential-kept";
    fs::create_directories(kept);
    fs::copy_file(fs::path(dir) / (name + ".gz"), kept / (name + ".gz"), fs::copy_options::overwrite_existing);
    std::ofstream(kept / (name + ".txt")) << why << "\n";
}

}  // namespace

TEST(differential, python_zlib_and_our_decoder_agree)
{
    if (!have_tool("python3"))
        GTEST_SKIP() << "python3 is needed for the differential check";
    TempDir dir;
    const char *seed_text = std::getenv("KSPACK_DIFFERENTIAL_SEED");
    const std::string seed = seed_text ? seed_text : "2026";
    const std::string script = std::string(KSPACK_SOURCE_DIR) + "/tests/robustness/make_differential_cases.py";
    CommandResult made = run_command("python3 " + shell_quote(script) + " " + shell_quote(dir.path) + " 1500 " + seed);
    ASSERT_EQ(made.exit_code, 0) << made.output;

    std::ifstream manifest(dir.file("manifest.tsv"));
    std::map<std::string, int> tally;
    std::string line;
    int cases = 0;
    while (std::getline(manifest, line)) {
        std::istringstream fields(line);
        std::string name, accepted, message, how;
        std::getline(fields, name, '\t');
        std::getline(fields, accepted, '\t');
        std::getline(fields, message, '\t');
        std::getline(fields, how, '\t');
        ++cases;
        SCOPED_TRACE(name + " (" + how + ")");
        const Bytes member = read_file(dir.file(name + ".gz"));
        const bool zlib_accepts = accepted == "1";
        const Verdict ours = expand_with_library(member);
        const bool header_crc = member.size() > 3 && (member[3] & 0x02) != 0;
        std::string why = how + "; zlib: " + (zlib_accepts ? "accepts" : message) +
                          "; ours: " + (ours.accepted ? "accepts" : "code " + std::to_string(ours.code));
        if (zlib_accepts && ours.accepted) {
            EXPECT_EQ(ours.output, read_file(dir.file(name + ".out"))) << why;
            tally["both accept"]++;
        } else if (!zlib_accepts && !ours.accepted) {
            tally["both refuse"]++;
        } else if (!zlib_accepts && message.find("too far back") != std::string::npos) {
            tally["zlib refuses a distance too far back, ours accepts"]++;
            keep_case(dir.path, name, why);
        } else if (zlib_accepts && !ours.accepted && header_crc && ours.code == 4) {
            tally["header CRC flag: zlib accepts, ours refuses with 4"]++;
            keep_case(dir.path, name, why);
        } else if (zlib_accepts && !ours.accepted && how.find("two-members") != std::string::npos &&
                   ours.code == 7) {
            tally["second member: zlib accepts the first, ours refuses with 7"]++;
            keep_case(dir.path, name, why);
        } else {
            tally["unexplained disagreement"]++;
            keep_case(dir.path, name, why);
            ADD_FAILURE() << "unexplained disagreement: " << why;
        }
    }
    EXPECT_EQ(cases, 1500);
    EXPECT_GT(tally["both accept"], 300);
    EXPECT_GT(tally["both refuse"], 100);
    for (const auto &[what, count] : tally)
        std::printf("differential: %-55s %d\n", what.c_str(), count);
}
