// libFuzzer target: check_unzip_case (fuzz_cases.h) on every input; a
// violated property ends the run like a crash, with its text on stderr.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_cases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string why = check_unzip_case(data, size);
    if (!why.empty()) {
        std::fprintf(stderr, "fuzz_unzip: %s\n", why.c_str());
        std::abort();
    }
    return 0;
}
