// The operating system as the kspack command sees it: one set of plain
// functions, made for POSIX systems by os_posix.cpp and for Windows by
// os_win32.cpp (the build picks one), and in os.cpp where the standard
// library makes them the same everywhere. os_posix.cpp and os_win32.cpp are
// the only files of the command that know which system they run on;
// everything else calls these functions.
//
// Errors are errno values on every system (Win32 error codes are turned
// into their errno counterparts), and os_error_text words them the same
// way everywhere. Functions marked async-signal-safe may be called from an
// interrupt handler.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// ---------------------------------------------------------------- process

// The id of this process.
long os_process_id();

// The number of processors, at least 1.
int os_processor_count();

// The path of this program's executable, or "" when it cannot be found.
std::string os_program_path();

// True where the boot files are built in the directory of kspack itself
// (Windows: kspack.exe beside KSBOOT16.EXE); false where they come from a
// build-win tree beside the program's build directory.
bool os_boot_files_beside_program();

// Runs command through the POSIX shell, its output going to this
// program's, and returns its exit status (1 when it was ended by a
// signal). -1 where no POSIX shell runs Windows programs under Wine (on
// Windows itself) or the shell could not be started.
int os_run_posix_shell(const std::string &command);

// True when the command-line arguments arrive as UTF-8; false when they
// come in the system's ANSI code page (os_decode_ansi_text reads them).
bool os_arguments_are_utf8();

// Decodes text in the ANSI code page into characters; false when it is not
// valid there (*bad_at: the byte where that was found). Always false on
// systems whose arguments are UTF-8.
bool os_decode_ansi_text(const std::string &text, std::vector<char32_t> *characters, size_t *bad_at);

// ---------------------------------------------------------------- streams

// True when stream is a terminal.
bool os_is_terminal(FILE *stream);

// Puts stream in binary mode (no line-end translation); nothing to do on
// POSIX systems.
void os_set_binary(FILE *stream);

// Writes bytes to standard error with one system call. Async-signal-safe.
void os_write_to_stderr(const char *bytes, size_t count);

// ---------------------------------------------------------------- files

// The identity of a file, the same for every path and link that reaches
// it: device and inode on POSIX systems, volume serial number and file
// index on Windows.
struct FileId {
    uint64_t device;
    uint64_t file;
};

inline bool same_file_id(const FileId &a, const FileId &b)
{
    return a.device == b.device && a.file == b.file;
}

// What stands at a path, links followed (kind_of_path).
enum class PathKind : uint8_t {
    none,          // nothing, or it cannot be examined (*error says why)
    regular,       // a regular file
    directory,
    device,        // a character device, a pipe or a socket
    block_device,
};

// What stands at path, links followed; files of any size (on Windows too).
// With none, *error (when given) is the errno value.
PathKind kind_of_path(const std::string &path, int *error = nullptr);

// True when anything, a dangling link included, stands at path.
bool something_at(const std::string &path);

// The identity of the file at path, links followed. False, with *error set
// to the errno value, when it cannot be found.
bool file_id_of_path(const std::string &path, FileId *id, int *error);

// The identity of an open stream's file; false when it cannot be found out.
bool file_id_of_stream(FILE *stream, FileId *id);

// True when stream is a regular file; its size then in *size.
bool is_regular_stream(FILE *stream, int64_t *size);

// The size of the file at path, or -1.
int64_t file_size_or_minus_one(const std::string &path);

// Reads up to count bytes at offset of stream's file (any size of file),
// moving the stream's position; the count read, 0 when the position cannot
// be set.
size_t read_stream_at(FILE *stream, uint64_t offset, uint8_t *to, size_t count);

// The permission bits and times that an output takes from its input (as
// gzip gives them): on POSIX systems the mode's 0777 bits, the access and
// modification times; on Windows the read-only attribute and the times.
struct FileAttributes {
    bool has_permissions = false;  // false: the output keeps the mode a new file gets
    uint32_t permissions = 0;
    bool has_times = false;        // false: the output keeps the time it was written
    int64_t access_seconds = 0, access_nanoseconds = 0;  // since 1970-01-01 UTC
    int64_t modify_seconds = 0, modify_nanoseconds = 0;
};

// The attributes of an open stream's file (nothing known when they cannot
// be read).
FileAttributes attributes_of_stream(FILE *stream);

// The attributes of a file the user creates: permissions 0666 less the
// umask (nothing on Windows), the times of writing.
FileAttributes attributes_for_new_file();

// Gives the file at path the attributes that are known. Failures are
// ignored: some file systems keep no modes or times.
void apply_attributes(const std::string &path, const FileAttributes &attributes);

// Creates a new file exclusively under prefix and a few random characters,
// open for writing; its name in *name. The C run-time descriptor, or -1
// with *error set. The file can be removed while open (Windows too).
int create_temporary_file(const std::string &prefix, std::string *name, int *error);

// Creates the file at path exclusively and closes it again; 0 or the errno
// value (EEXIST when anything stands there).
int create_exclusive(const char *path);

// A stream for writing on a descriptor from create_temporary_file; null
// (errno set) when none can be made.
FILE *open_descriptor_stream(int descriptor);

// Closes a C run-time descriptor.
void close_descriptor(int descriptor);

// Removes the file at path (a read-only one too); failures are ignored.
void remove_file(const std::string &path);

// Removes the file at path; failures are ignored. Async-signal-safe.
void remove_file_now(const char *path);

// Removes the directory at path when it is empty. Async-signal-safe.
void remove_empty_directory_now(const char *path);

// Renames from onto to. With replace, whatever stands at to is replaced (a
// link itself, never its target); without it the rename fails with EEXIST
// when something stands at to. Returns 0 or the errno value.
int rename_into_place(const std::string &from, const std::string &to, bool replace);

// The errno of creating a new file in directory, 0 when that works (the
// file made for the test is removed again).
int creation_error_in(const std::string &directory);

// True when the file system of directory has no room left.
bool file_system_full(const std::string &directory);

// The read position of a file that the process has open under path, or -1
// when it cannot be found out (no /proc here, or it is not open).
int64_t open_file_position(long process, const std::string &path);

// The operating system's text for an errno value, e.g. "No such file or
// directory" (the same text on Linux and Windows for the common values;
// "unknown error" for 0).
std::string os_error_text(int errno_value);

// ---------------------------------------------------------------- interrupts

// Installs on_interrupt for SIGINT, SIGTERM, SIGHUP and SIGPIPE (a console
// control handler on Windows: Ctrl-C, Ctrl-Break, closing the console),
// after which the process ends as the signal would (exit status 128 +
// signal). A signal that the parent set to be ignored stays ignored.
// SIGXFSZ is ignored, so that a write past the file size limit fails
// (EFBIG) like any other. on_interrupt must be async-signal-safe.
void install_interrupt_handler(void (*on_interrupt)());

// Holds off the interrupt signals on this thread until release_interrupts;
// the two calls pair, without nesting. Nothing on Windows, where the
// console handler runs on a thread of its own.
void hold_interrupts();
void release_interrupts();

// Ignores a broken pipe (SIGPIPE) while true, so that a write to a pipe
// whose reader ended fails with EPIPE; false restores the disposition
// there was before.
void ignore_broken_pipe(bool ignore);

// ---------------------------------------------------------------- workers

// A child process that runs this program with arguments, and this side of
// its standard input and output pipes. The fields hold descriptors or
// handles; 0 in process means none.
struct WorkerProcess {
    intptr_t process = 0;      // the process id (Windows: its handle)
    intptr_t to_worker = -1;   // the worker's standard input
    intptr_t from_worker = -1; // the worker's standard output
};

// Starts this program as `kspack ARGUMENTS...`; its standard error is this
// process's. Only the worker's own two pipe ends are inherited. False when
// it cannot be started.
bool start_worker_process(WorkerProcess *worker, const std::vector<std::string> &arguments);

// The process id of a started worker.
long worker_process_id(const WorkerProcess &worker);

// Writes all of bytes to the worker's standard input; false on failure.
bool write_to_worker(const WorkerProcess &worker, const std::string &bytes);

// Reads one line (line feed dropped) from the worker's standard output;
// false when it ends first or a read fails.
bool read_line_from_worker(const WorkerProcess &worker, std::string *line);

// Closes the worker's input, waits for it to end and closes the rest.
void stop_worker_process(WorkerProcess *worker);

// Ends the worker process of that id (a WorkerProcess's process field) at
// once and waits for it. Async-signal-safe.
void kill_worker_process(intptr_t process);

// Prepares a worker process that parent started: binary standard input and
// output, and (where the system can) the worker ends with its parent.
// False when the parent has already ended.
bool prepare_worker_process(long parent);
