// stage_and_launch: chooses a staging directory, stages every file line of
// setup.inf into it and starts the last one. Everything runs inside one
// message handler; each failure hides the window, shows one header text,
// removes what that step created and requests the cleanup with its exit
// status, leaving every staged file recorded for it.
//
// The staging directory is always one this run creates: "ks" and six
// random letters and digits, created only when nothing of that name exists
// (another name is drawn on a collision) with an access list of its own,
// inside the directory that TEMP, temp, TMP or tmp names (made absolute
// first), or in the root of the first drive C: to Y: with room. Nobody else
// can have put files there beforehand, and two bootstrappers running at
// once do not meet. Every file is created new, never through a link, and
// recorded with its identity; before the launch the directory must hold
// exactly the recorded files.
//
// Every path is built with its length checked first: a staging directory
// that would not fit its buffer shows no_space_text; a joined path, the
// media directory or the command line that would not fit shows
// copy_failed_text.
#include "boot/staging.h"

#include <cstdlib>

#include "boot/boot.h"
#include "boot/boot_state.h"
#include "boot/folders.h"
#include "boot/setup_list.h"

namespace {

constexpr const BootChar *kTempVariables[] = {u"TEMP", u"temp", u"TMP", u"tmp"};
constexpr int kFirstFallbackDrive = 3;  // C:
constexpr int kLastFallbackDrive = 25;  // Y:
constexpr int kNameAttempts = 16;       // names drawn before a directory counts as unusable
constexpr BootChar kNameAlphabet[] = u"0123456789abcdefghijklmnopqrstuvwxyz";
constexpr size_t kScratchRandom = 5;    // "~ks" + five random + ".tmp"

enum class Choice { chosen, no_space, failed };

int fail_with(const BootChar *text, int status)
{
    platform_hide_window(boot_state.boot_window);
    platform_show_message(text);
    request_cleanup(status);
    return 0;
}

bool append(BootChar *buffer, const BootChar *text)
{
    return text_append(buffer, kSetupBufferSize, text);
}

bool append_backslash(BootChar *buffer)
{
    return text_last(buffer) == u'\\' || append(buffer, u"\\");
}

// buffer = directory + name, when it fits.
bool join(BootChar *buffer, const BootChar *directory, const BootChar *name)
{
    return text_copy(buffer, kSetupBufferSize, directory) && append(buffer, name);
}

// Appends count random letters and digits (bytes of 252 and above are
// drawn again, so that each of the 36 is equally likely).
bool append_random(BootChar *buffer, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        unsigned char byte = 255;
        while (byte >= 252)
            if (!platform_random(&byte, 1))
                return false;
        if (!text_append_unit(buffer, kSetupBufferSize, kNameAlphabet[byte % 36]))
            return false;
    }
    return true;
}

// "ks" and six random characters in parent (with its backslash), created
// exclusively with the private access list; a new name on each collision.
Choice create_private_in(const BootChar *parent)
{
    BootChar *staging = boot_state.staging_dir;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        if (!text_copy(staging, kSetupBufferSize, parent) || !append(staging, u"ks") ||
            !append_random(staging, kStagingNameRandom) || text_length(staging) + 1 > kSetupPathLimit) {
            staging[0] = 0;
            return Choice::no_space;
        }
        switch (platform_make_private_directory(staging, &boot_state.staging_identity)) {
        case CreateResult::created:
            boot_state.dir_created = 1;
            append_backslash(staging);
            return Choice::chosen;
        case CreateResult::exists:
            continue;
        case CreateResult::failed:
            staging[0] = 0;
            return Choice::failed;
        }
    }
    staging[0] = 0;
    return Choice::failed;
}

// The root of the first drive from C: to Y: with more than 4 MiB free
// where this run can create its directory.
Choice create_on_fallback_drive()
{
    for (int drive = kFirstFallbackDrive; drive <= kLastFallbackDrive; ++drive) {
        const BootChar root[] = {BootChar(u'a' + drive - 1), u':', u'\\', 0};
        if (platform_free_space(root) <= kStagingSpace)
            continue;
        if (create_private_in(root) == Choice::chosen)
            return Choice::chosen;
    }
    return Choice::no_space;
}

// The first variable defined, made absolute; its directory when it has
// room, else the fallback.
Choice choose_staging_directory()
{
    BootChar value[kSetupBufferSize], full[kSetupBufferSize];
    for (const BootChar *name : kTempVariables) {
        long length = platform_get_environment(name, value, kSetupBufferSize);
        if (length < 0)
            continue;
        if (size_t(length) > kSetupPathLimit)
            return Choice::no_space;
        if (!platform_full_path(value, full, kSetupBufferSize) || free_space_of(full) < kStagingSpace)
            break;
        if (!append_backslash(full))
            return Choice::no_space;
        return create_private_in(full);
    }
    return create_on_fallback_drive();
}

// Stages the file named by the line just read. Returns the text to show on
// failure, nullptr on success.
const BootChar *stage_line(const BootChar *name)
{
    BootState *state = &boot_state;
    if (!is_safe_name(name) || !join(state->dest_path, state->staging_dir, name) ||
        !join(state->source_path, state->media_dir, name))
        return state->copy_failed_text;
    if (!make_name_folders(state->staging_dir, name))
        return state->copy_failed_text;
    FileIdentity identity;
    StageResult result = state->source != nullptr
                             ? state->source->stage_line(++state->lines_staged, state->dest_path, &identity)
                             : stage_file(state->source_path, state->dest_path, &identity);
    switch (result) {
    case StageResult::staged:
        break;
    case StageResult::no_space:
        return state->no_space_text;
    case StageResult::failed:
        return state->copy_failed_text;
    }
    if (record_created(&state->staged, state->dest_path, identity))
        return nullptr;
    platform_delete_own_file(state->dest_path, identity);
    return state->no_space_text;
}

// list_line = the launched path, quoted when it holds a space, one space,
// and the media directory. False when it would not fit.
bool build_command_line()
{
    BootState *state = &boot_state;
    bool quoted = false;
    for (const BootChar *c = state->launched_path; *c != 0; ++c)
        quoted |= *c == u' ';
    BootChar *line = state->list_line;
    return text_copy(line, kSetupBufferSize, quoted ? u"\"" : u"") && append(line, state->launched_path) &&
           append(line, quoted ? u"\" " : u" ") && append(line, state->media_dir);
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

// Copies source into output (path, just created with identity); both are
// closed here, and a failure removes output again.
StageResult copy_and_close(PlatformFile source, PlatformFile output, const BootChar *path,
                           const FileIdentity &identity)
{
    bool copied = copy_bytes(source, output);
    copied = platform_close(output) && copied;
    platform_close(source);
    if (copied)
        return StageResult::staged;
    bool no_space = platform_out_of_space();
    platform_delete_own_file(path, identity);
    return no_space ? StageResult::no_space : StageResult::failed;
}

// Copies source (closed here) into the new file destination.
StageResult copy_into_new(PlatformFile source, const BootChar *destination, FileIdentity *identity)
{
    bool exists = false;
    PlatformFile output = platform_create_new(destination, identity, &exists);
    if (output == kNoFile) {
        platform_close(source);
        return StageResult::failed;
    }
    return copy_and_close(source, output, destination, *identity);
}

// A scratch file of the staging directory: its name (for UNZIP, relative
// and ASCII) in name, its path in path; created new, open for writing.
PlatformFile create_scratch(BootChar name[16], BootChar *path, FileIdentity *identity)
{
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        bool exists = false;
        if (!text_copy(name, 16, u"~ks") || !append_random(name, kScratchRandom) || !text_append(name, 16, u".tmp") ||
            !join(path, boot_state.staging_dir, name))
            return kNoFile;
        PlatformFile file = platform_create_new(path, identity, &exists);
        if (file != kNoFile || !exists)
            return file;
    }
    return kNoFile;
}

// UNZIP on the two scratch names inside the staging directory, which is
// current only while it runs: UNZIP takes narrow paths, and these two are
// ASCII whatever the staging directory's path holds.
int unzip_in_staging(const BootChar *source_name, const BootChar *destination_name)
{
    BootChar saved[kSetupBufferSize];
    if (!platform_current_directory(saved, kSetupBufferSize) || change_directory(boot_state.staging_dir) != 0)
        return -1;
    int status = platform_unzip(source_name, destination_name);
    change_directory(saved);
    return status;
}

struct Scratch {
    BootChar name[16];
    BootChar path[kSetupBufferSize];
    FileIdentity identity;
};

// The compressed source (open; closed here) expanded into destination.
StageResult expand_into_new(PlatformFile compressed, const BootChar *destination, FileIdentity *identity)
{
    Scratch packed, expanded;
    PlatformFile file = create_scratch(packed.name, packed.path, &packed.identity);
    if (file == kNoFile) {
        platform_close(compressed);
        return StageResult::failed;
    }
    StageResult copied = copy_and_close(compressed, file, packed.path, packed.identity);
    if (copied != StageResult::staged)
        return copied;
    file = create_scratch(expanded.name, expanded.path, &expanded.identity);
    if (file == kNoFile) {
        platform_delete_own_file(packed.path, packed.identity);
        return StageResult::failed;
    }
    platform_close(file);
    int status = unzip_in_staging(packed.name, expanded.name);
    bool no_space = status != 0 && platform_out_of_space();
    platform_delete_own_file(packed.path, packed.identity);
    FileIdentity now;
    if (status == 0 && platform_identity(expanded.path, &now) && same_identity(now, expanded.identity) &&
        platform_rename_new(expanded.path, destination)) {
        *identity = expanded.identity;
        return StageResult::staged;
    }
    platform_delete_own_file(expanded.path, expanded.identity);
    return no_space ? StageResult::no_space : StageResult::failed;
}

struct ContentsCheck {
    const BootChar *directory;  // the folder being listed, with its backslash
    size_t files;               // entries that are recorded files, unchanged
    size_t folders;             // entries that are recorded folders, unchanged (their contents checked too)
    bool foreign;               // an entry that is not
};

// True when path is the object that table records under it.
bool is_recorded(const StagedFiles *table, const BootChar *path, const FileIdentity &identity)
{
    for (size_t i = 0; i < table->count; ++i)
        if (text_equal(table->files[i].path, path) && same_identity(table->files[i].identity, identity))
            return true;
    return false;
}

bool check_entry(const BootChar *name, void *context);

// Checks the folder path (recorded by this run) and everything in it.
bool check_folder(const BootChar *path, ContentsCheck *check)
{
    BootChar inside[kSetupBufferSize];
    if (!text_copy(inside, kSetupBufferSize, path) || !append_backslash(inside))
        return false;
    ContentsCheck sub = {inside, 0, 0, false};
    if (!platform_list_directory(inside, check_entry, &sub) || sub.foreign)
        return false;
    check->files += sub.files;
    check->folders += sub.folders + 1;
    return true;
}

bool check_entry(const BootChar *name, void *context)
{
    auto *check = static_cast<ContentsCheck *>(context);
    BootChar path[kSetupBufferSize];
    FileIdentity identity;
    bool known = join(path, check->directory, name) && platform_identity(path, &identity);
    if (known && is_recorded(&boot_state.staged, path, identity)) {
        ++check->files;
        return true;
    }
    if (known && is_recorded(&boot_state.folders, path, identity) && check_folder(path, check))
        return true;
    check->foreign = true;
    return false;
}

// True when the staging directory holds exactly the recorded files and
// folders, each still the object this run created.
bool holds_exactly_the_staged_files()
{
    ContentsCheck check = {boot_state.staging_dir, 0, 0, false};
    if (!platform_list_directory(boot_state.staging_dir, check_entry, &check))
        return false;
    return !check.foreign && check.files == boot_state.staged.count && check.folders == boot_state.folders.count;
}

}  // namespace

int64_t free_space_of(const BootChar *directory)
{
    int64_t bytes = platform_free_space(directory);
    if (bytes >= 0 || directory[0] == 0 || directory[1] != u':')
        return bytes;
    const BootChar root[] = {directory[0], u':', u'\\', 0};
    return platform_free_space(root);
}

StageResult stage_file(BootChar *source, const BootChar *destination, FileIdentity *identity)
{
    PlatformFile input = platform_open_read(source);
    if (input != kNoFile)
        return copy_into_new(input, destination, identity);
    make_compressed_name(source);
    PlatformFile compressed = platform_open_read(source);
    if (compressed == kNoFile)
        return StageResult::failed;
    return expand_into_new(compressed, destination, identity);
}

int stage_and_launch()
{
    BootState *state = &boot_state;
    switch (choose_staging_directory()) {
    case Choice::chosen:
        break;
    case Choice::no_space:
        return fail_with(state->no_space_text, kExitStagingFailed);
    case Choice::failed:
        return fail_with(state->copy_failed_text, kExitStagingFailed);
    }
    for (;;) {
        ListRead read = read_list_line(state->list_line);
        if (read == ListRead::ended)
            break;
        if (read == ListRead::failed)
            return fail_with(state->copy_failed_text, kExitStagingFailed);
        if (const BootChar *text = stage_line(state->list_line))
            return fail_with(text, kExitStagingFailed);
    }
    close_setup_list();
    if (!holds_exactly_the_staged_files())
        return fail_with(state->copy_failed_text, kExitStagingFailed);
    text_copy(state->launched_path, kSetupBufferSize, state->dest_path);
    if (!build_command_line())
        return fail_with(state->copy_failed_text, kExitStartFailed);
    if (!platform_start_installer(state->launched_path, state->list_line, state->staging_dir))
        return fail_with(state->copy_failed_text, kExitStartFailed);
    state->phase = RunPhase::waiting;
    pump_one_message();
    platform_hide_window(state->boot_window);
    return 1;
}
