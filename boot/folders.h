// The folders of staged names ("DATA\CONFIG.INI" lies in DATA): the
// staging creates them inside its private staging directory, outermost
// first, each created only where nothing stands yet, with the staging
// directory's protection, and recorded with its identity in
// boot_state.folders; the cleanup removes the recorded ones deepest first,
// once their files are deleted, each only while it is still the folder
// this run made. A folder is only ever made inside the staging directory
// this run created, after the whole name passed the safe-name rule (every
// component checked), so nothing outside it is created or removed.
#pragma once

#include "boot/text.h"

// Creates every folder of name that staging_dir (with its trailing
// backslash) does not hold yet, outermost first, recording each. A folder
// already there must be one this run made (for an earlier name). Returns
// false when one cannot be created, something else stands in its place,
// or its path would not fit a path buffer.
bool make_name_folders(const BootChar *staging_dir, const BootChar *name);

// One pass of the cleanup over the recorded folders, deepest first (the
// reverse order of their creation). Returns false while the system refuses
// one for now; a folder that still holds something, or is no longer the
// one this run made, is left and noted in boot_state.left_behind.
bool remove_made_folders();
