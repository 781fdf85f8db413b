// How one file's staging goes, and the second source of files that a
// one-file setup's payload provides (payload.h): what the staging
// (staging.h) and the reading of setup.inf (setup_list.h) both need.
#pragma once

#include <cstdint>

#include "boot/platform.h"
#include "boot/setup_inf.h"

// How one file's staging went.
enum class StageResult { staged, failed, no_space };

// Where setup.inf and the listed files come from when they are not files
// of the media directory: a one-file setup's payload (payload.h) sets one
// in boot_state.source.
struct StagingSource {
    // Starts setup.inf from its first byte: stores the function and context
    // that deliver it. False when it cannot be read.
    bool (*open_setup)(SetupReadFunction *read, void **context);
    // Creates destination new and writes the file of file line `line` (1
    // for the first) into it; on staged, identity is the new file's. A
    // failure leaves nothing at destination.
    StageResult (*stage_line)(uint32_t line, const BootChar *destination, FileIdentity *identity);
};
