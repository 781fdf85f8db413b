// clean_up: the work of WM_BOOT_DONE. Waits until the launched program's
// file can be deleted (the system refuses while the program runs), deletes
// every staged file and frees its record, removes the folders it made for
// staged names (deepest first), and removes the staging directory when
// this run created it. Nothing here is reported; a file
// that cannot be deleted stays, and so does a directory that holds one.
//
// The wait does not spin: between attempts it sleeps until a message
// arrives or kRetryMilliseconds pass, then dispatches one message, so the
// hidden window keeps answering. It ends when the file is deleted or no
// longer exists, and gives up after kLaunchedFileWait, leaving that one
// file (and so the directory) behind, when the file can never be deleted
// (made read-only, or held open by a program that does not end).
#include <algorithm>
#include <cstdlib>

#include "boot/boot.h"
#include "boot/boot_state.h"
#include "boot/folders.h"

namespace {

constexpr unsigned kRetryMilliseconds = 100;
constexpr uint32_t kLaunchedFileWait = 60000;

void delete_launched_program()
{
    const char *path = boot_state.launched_path;
    uint32_t start = platform_milliseconds();
    while (!platform_delete_file(path)) {
        if (platform_path_kind(path) == PathKind::missing)
            return;
        if (platform_milliseconds() - start >= kLaunchedFileWait)
            return;
        platform_wait_for_message(kRetryMilliseconds);
        pump_one_message();
    }
}

// Deletes every recorded file and frees the records; one message is
// dispatched after each slot of the table, the first kStagedFileSlots
// counted even when empty.
void delete_staged_files()
{
    StagedPaths *table = &boot_state.staged_paths;
    size_t slots = std::max(table->capacity, kStagedFileSlots);
    for (size_t i = 0; i < slots; ++i) {
        if (i < table->count) {
            platform_delete_file(table->paths[i]);
            std::free(table->paths[i]);
        }
        pump_one_message();
    }
    std::free(table->paths);
    *table = StagedPaths{};
}

}  // namespace

void clean_up()
{
    BootState *state = &boot_state;
    if (state->cleanup_started)
        return;
    state->cleanup_started = true;
    platform_hide_window(state->boot_window);
    if (state->launched_path[0] != '\0')
        delete_launched_program();
    delete_staged_files();
    remove_made_folders();
    if (state->dir_created) {
        change_directory(state->staging_dir);
        change_directory("..");
        remove_directory(state->staging_dir);
    }
}
