// The file lines of the open setup.inf (boot_state.setup_list), read by the
// line rule of setup_inf.h through the system seam.
#pragma once

#include "boot/text.h"

enum class ListRead { line, ended, failed };

// Reads the next file line into line (kSetupBufferSize units). Returns
// line when one was read; ended at the end of the list (a Ctrl-Z, the end
// of the file, or no list open), leaving line as it was; failed on a read
// error, line's contents undefined.
ListRead read_list_line(BootChar *line);
