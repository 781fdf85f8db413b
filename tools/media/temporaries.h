// The temporary files of one kspack media run.
//
// A run writes every file of the new media under a temporary name in the
// media directory and renames them into place only when all are complete,
// so it holds thousands of temporary files at once. Their names are made
// from the process id and a running number (".kspack-PID-N.tmp"), so that a
// signal handler can remove them all without any list: it rebuilds each
// name from the number, using async-signal-safe calls only, and removes the
// media directory too when this run created it and it is empty again.
//
// While a run is armed, the interrupt cleanup of the safe outputs
// (safe_output.h: SIGINT, SIGTERM, SIGHUP, SIGPIPE; the console events on
// Windows) removes these files too, before the process ends as the signal
// would.
// Every temporary file is created with exclusive creation: the run never
// removes or writes a file it did not create.
#pragma once

#include <filesystem>
#include <string>

// Arms the cleanup for temporary files in media_dir; created says that this
// run created media_dir. Requires: no run is armed.
void arm_media_temporaries(const std::filesystem::path &media_dir, bool created);

// Removes every temporary file made since arm_media_temporaries (and the
// media directory when this run created it and it is empty), and disarms.
void remove_media_temporaries();

// Disarms without removing anything (after a successful commit).
void disarm_media_temporaries();

// Creates a new empty file under a fresh temporary name in the media
// directory and returns its path in *path. Returns "" on success, else why
// not (with the OS reason). Thread-safe. Requires: armed.
std::string create_media_temporary(std::string *path);

// Copies source into a new temporary file; "" or why not.
std::string copy_to_media_temporary(const std::filesystem::path &source, std::string *temporary);

// Writes bytes into a new temporary file; "" or why not.
std::string write_media_temporary(const std::string &bytes, std::string *temporary);

// Renames the temporary file to destination, replacing whatever stands
// there (a link itself, never what it points to); clears *path on success.
// Returns "" or why not.
std::string commit_media_temporary(std::string *path, const std::filesystem::path &destination);

// Removes one temporary file now (a form that was not kept); clears *path.
void discard_media_temporary(std::string *path);
