// libFuzzer target: check_setup_case (setup_case.h) on every input, an
// arbitrary setup.inf; a violated property ends the run like a crash, with
// its text on stderr.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "setup_case.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string why = check_setup_case(data, size);
    if (!why.empty()) {
        std::fprintf(stderr, "fuzz_setup: %s\n", why.c_str());
        std::abort();
    }
    return 0;
}
