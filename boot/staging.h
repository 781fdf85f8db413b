// The staging of the listed files and the launch of the installer (the
// work of WM_BOOT_START, stage_and_launch in boot.h), and the operations
// it is built from.
#pragma once

#include <cstdint>

// Bytes a staging drive must have free: 4 MiB. A drive named by TEMP (or
// temp, TMP, tmp) needs at least this much, a fallback drive more.
inline constexpr int32_t kStagingSpace = 4194304;

// Copies the file source to destination in 4096-byte pieces through
// boot_state.copy_buffer; when source cannot be opened, replaces its last
// character by "_" in place and, when that file exists, expands it into
// destination through UNZIP. Returns 1 on success, 0 on failure. A failed
// copy leaves destination as far as it was written. Requires: source and
// destination NUL-terminated; source writable.
int stage_file(char *source, const char *destination);

// The free bytes of drive (1 for A:), saturated at 2^31 - 1; -1 when the
// drive cannot be queried or drive is not 1 to 26.
int32_t free_disk_space(int drive);
