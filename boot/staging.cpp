// stage_and_launch: chooses a staging directory, stages every file line of
// setup.inf into it and starts the last one. Everything runs inside one
// message handler; each failure hides the window, shows one header text
// and returns 0, leaving every staged file recorded for the cleanup.
//
// The staging directory is always one this run creates: "ksNNNNNN" (the
// process number, zero-padded; its first character becomes a letter a to z
// while the name is taken, "delete.me" after that) inside the directory that
// TEMP, temp, TMP or tmp names, or "c:\ksNNNNNN" moved to the first drive C:
// to Y: with room where it can be created. Nobody else can have put files
// there beforehand, and two bootstrappers running at once do not meet.
//
// Every path is built with its length checked first: a staging directory
// that would not fit its buffer shows no_space_text; a joined path, the
// media directory or the command line that would not fit shows
// copy_failed_text.
#include "boot/staging.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boot/boot.h"
#include "boot/boot_state.h"
#include "boot/folders.h"
#include "boot/setup_list.h"

namespace {

constexpr const char *kTempVariables[] = {"TEMP", "temp", "TMP", "tmp"};
constexpr int kFirstFallbackDrive = 3;   // C:
constexpr int kLastFallbackDrive = 25;   // Y:
constexpr int kLettersOnCollision = 26;  // a to z

enum class Choice { chosen, no_space, failed };

int fail_with(const char *text)
{
    platform_hide_window(boot_state.boot_window);
    platform_show_message(text);
    return 0;
}

// Appends text to buffer (kSetupBufferSize bytes) when the result fits.
bool append(char *buffer, const char *text)
{
    size_t length = std::strlen(buffer), added = std::strlen(text);
    if (length + added > kSetupPathLimit)
        return false;
    std::memcpy(buffer + length, text, added + 1);
    return true;
}

bool append_backslash(char *buffer)
{
    size_t length = std::strlen(buffer);
    return (length > 0 && buffer[length - 1] == '\\') || append(buffer, "\\");
}

// buffer = directory + name, when it fits.
bool join(char *buffer, const char *directory, const char *name)
{
    buffer[0] = '\0';
    return append(buffer, directory) && append(buffer, name);
}

int drive_of(char letter)
{
    int upper = std::toupper(static_cast<unsigned char>(letter));
    return upper >= 'A' && upper <= 'Z' ? upper - 'A' + 1 : 0;
}

// Ends path (kSetupBufferSize bytes) with a fresh name: the template at its
// end becomes "ksNNNNNN" with the process number, its first N a letter while
// the name exists or cannot be examined, "delete.me" when all 27 are taken.
// False when the name would not fit.
bool append_fresh_name(char *path)
{
    size_t start = std::strlen(path);
    if (!append(path, kStagingNameTemplate))
        return false;
    std::snprintf(path + start + 2, 7, "%06u", platform_process_number() % 100000);
    for (int letter = 0; letter <= kLettersOnCollision; ++letter) {
        if (letter > 0)
            path[start + 2] = char('a' + letter - 1);
        if (platform_path_kind(path) == PathKind::missing)
            return true;
    }
    path[start] = '\0';
    return append(path, kLastResortStagingName);
}

// A fresh directory inside the one the environment names (value).
Choice create_inside(const char *value)
{
    char *staging = boot_state.staging_dir;
    staging[0] = '\0';
    if (!append(staging, value) || !append_backslash(staging) || !append_fresh_name(staging) ||
        std::strlen(staging) + 1 > kSetupPathLimit)
        return Choice::no_space;
    if (!platform_make_directory(staging))
        return Choice::failed;
    boot_state.dir_created = 1;
    append_backslash(staging);
    return Choice::chosen;
}

// "c:\ksNNNNNN" on the first drive from C: to Y: with more than 4 MiB free
// where this run can create it and change into it.
Choice create_on_fallback_drive()
{
    char *staging = boot_state.staging_dir;
    std::strcpy(staging, kFallbackStagingParent);
    append_fresh_name(staging);
    for (int drive = kFirstFallbackDrive; drive <= kLastFallbackDrive; ++drive) {
        if (free_disk_space(drive) <= kStagingSpace)
            continue;
        staging[0] = char('a' + drive - 1);
        if (!platform_make_directory(staging))
            continue;
        if (change_directory(staging) != 0) {
            platform_remove_directory(staging);
            continue;
        }
        boot_state.dir_created = 1;
        append_backslash(staging);
        return Choice::chosen;
    }
    return Choice::no_space;
}

Choice choose_staging_directory()
{
    char value[kSetupBufferSize];
    for (const char *name : kTempVariables) {
        long length = platform_get_environment(name, value, sizeof value);
        if (length < 0)
            continue;
        if (free_disk_space(drive_of(value[0])) < kStagingSpace)
            break;
        if (size_t(length) > kSetupPathLimit)
            return Choice::no_space;
        return create_inside(value);
    }
    return create_on_fallback_drive();
}

// Stages the file named by the line just read. Returns the text to show on
// failure, nullptr on success.
const char *stage_line(const char *name)
{
    BootState *state = &boot_state;
    if (!is_safe_name(name) || !join(state->dest_path, state->staging_dir, name) ||
        !join(state->source_path, state->media_dir, name))
        return state->copy_failed_text;
    if (!make_name_folders(state->staging_dir, name))
        return state->copy_failed_text;
    bool staged = state->source != nullptr ? state->source->stage_line(++state->lines_staged, state->dest_path) != 0
                                           : stage_file(state->source_path, state->dest_path) != 0;
    if (!staged)
        return state->copy_failed_text;
    if (!record_path(&state->staged_paths, state->dest_path))
        return state->no_space_text;
    return nullptr;
}

// list_line = the launched path, quoted when it holds a space, one space,
// and the media directory. False when it would not fit.
bool build_command_line()
{
    BootState *state = &boot_state;
    bool quoted = std::strchr(state->launched_path, ' ') != nullptr;
    state->list_line[0] = '\0';
    return append(state->list_line, quoted ? "\"" : "") && append(state->list_line, state->launched_path) &&
           append(state->list_line, quoted ? "\" " : " ") && append(state->list_line, state->media_dir);
}

// 4096-byte pieces until a short read; false on a read or write error.
bool copy_bytes(PlatformFile source, PlatformFile destination)
{
    const size_t piece = sizeof boot_state.copy_buffer;
    for (;;) {
        long count = platform_read(source, boot_state.copy_buffer, piece);
        if (count < 0)
            return false;
        if (count > 0 && platform_write(destination, boot_state.copy_buffer, size_t(count)) < count)
            return false;
        if (size_t(count) < piece)
            return true;
    }
}

}  // namespace

int32_t free_disk_space(int drive)
{
    if (drive < 1 || drive > 26)
        return -1;
    int64_t bytes = platform_free_disk_space(drive);
    if (bytes < 0)
        return -1;
    return bytes > INT32_MAX ? INT32_MAX : int32_t(bytes);
}

int stage_file(char *source, const char *destination)
{
    PlatformFile input = platform_open_read(source);
    if (input == kNoFile) {
        make_compressed_name(source);
        PlatformFile compressed = platform_open_read(source);
        if (compressed == kNoFile)
            return 0;
        platform_close(compressed);
        return platform_unzip(source, destination) == 0 ? 1 : 0;
    }
    PlatformFile output = platform_open_write(destination);
    if (output == kNoFile) {
        platform_close(input);
        return 0;
    }
    bool copied = copy_bytes(input, output);
    copied = platform_close(output) && copied;
    platform_close(input);
    return copied ? 1 : 0;
}

int stage_and_launch()
{
    BootState *state = &boot_state;
    if (!platform_current_directory(state->media_dir, sizeof state->media_dir))
        return fail_with(state->copy_failed_text);
    switch (choose_staging_directory()) {
    case Choice::chosen:
        break;
    case Choice::no_space:
        return fail_with(state->no_space_text);
    case Choice::failed:
        return fail_with(state->copy_failed_text);
    }
    if (!append_backslash(state->media_dir))
        return fail_with(state->copy_failed_text);
    for (;;) {
        ListRead read = read_list_line(state->list_line);
        if (read == ListRead::ended)
            break;
        if (read == ListRead::failed)
            return fail_with(state->copy_failed_text);
        if (const char *text = stage_line(state->list_line))
            return fail_with(text);
    }
    close_setup_list();
    change_directory(state->staging_dir);
    std::strcpy(state->launched_path, state->dest_path);
    if (!build_command_line())
        return fail_with(state->copy_failed_text);
    if (platform_start_program(state->list_line) < 32)
        return fail_with(state->copy_failed_text);
    pump_one_message();
    platform_hide_window(state->boot_window);
    return 1;
}
