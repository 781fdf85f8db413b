// The folders of staged names ("DATA\CONFIG.INI" lies in DATA): the
// staging creates them inside its private staging directory, outermost
// first, and records each one it creates in boot_state.made_folders; the
// cleanup removes the recorded ones deepest first, once their files are
// deleted. A folder is only ever made inside the staging directory this run
// created, after the whole name passed the safe-name rule (every component
// checked), so nothing outside it is created or removed.
#pragma once

// Creates every folder of name that staging_dir (with its trailing
// backslash) does not hold yet, outermost first, recording each. Returns
// false when one cannot be created, a file stands in its place, or its path
// would not fit a path buffer.
bool make_name_folders(const char *staging_dir, const char *name);

// Removes the recorded folders in the reverse order of their creation (a
// folder always after every folder made inside it) and frees the records.
// A folder that still holds something stays.
void remove_made_folders();
