// The staging of the listed files and the launch of the installer (the
// work of WM_BOOT_START, stage_and_launch in boot.h), and the operations
// it is built from.
#pragma once

#include <cstdint>

#include "boot/platform.h"
#include "boot/staging_source.h"

// Bytes a staging directory must have free: 4 MiB. The directory that TEMP
// (or temp, TMP, tmp) names needs at least this much, a fallback drive more.
inline constexpr int64_t kStagingSpace = 4194304;


// Stages source as destination: a plain copy in 4096-byte pieces through
// boot_state.copy_buffer into a file created new (never through a link);
// when source cannot be opened, its last unit becomes "_" in place and
// that compressed form is expanded through UNZIP (by way of two scratch
// files of the staging directory) and renamed to destination. On staged,
// identity is the staged file's. A failure removes whatever it created;
// no_space when the disk filled up. Requires: boot_state.staging_dir set
// (with its backslash); source writable.
StageResult stage_file(BootChar *source, const BootChar *destination, FileIdentity *identity);

// The free bytes for this user where directory lives; when directory
// cannot be queried (it does not exist), those of its drive's root; -1
// when neither can be.
int64_t free_space_of(const BootChar *directory);
