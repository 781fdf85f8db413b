// kspack media --try: runs media or a one-file setup under Wine on Linux
// and reports what the installer received, the cleanup's result, the
// bootstrapper's exit status and a screenshot of the bootstrap window.
// The Wine side (display, a prefix of its own, watching the run) is the
// script scripts/kspack-try; this side finds it, checks the target and,
// with --probe, puts the kit's sample installer in place of the author's
// in a private copy of the media or the setup (the original is never
// changed).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct TryRequest {
    std::string target;                              // MEDIA_DIR or SETUP.EXE
    bool probe = false;                              // run the kit's sample installer instead
    std::string shots;                               // where the screenshot goes ("" : a new temporary folder)
    std::vector<std::filesystem::path> boot_places;  // where the Windows build (sample_setup.exe) may be
};

// The program the probe runs: the sample installer of the Windows build.
inline constexpr const char *kTryProbe = "sample_setup.exe";

// Runs the try. Returns the exit status: the script's (0 when the run and
// its cleanup succeeded, 3 when Wine is missing), 1 on a problem found here.
int run_try(const TryRequest &request);
