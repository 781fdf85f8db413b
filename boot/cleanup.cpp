// The cleanup and the main loop's steps. The cleanup is requested once (by
// WM_BOOT_DONE, a failed staging, the end of the installer's job or
// WM_CLOSE) and then runs from the main loop, one pass per wake-up; a pass
// never waits. A pass deletes every staged file that is still the object
// this run created (a link, or a file that replaced one, is left alone and
// never followed), then the folders it made for staged names, deepest
// first, then the staging directory when this run made it and it is still
// that directory.
//
// A file the system refuses to delete (a running program, an open file) is
// tried again whenever a process of the installer's job ends, with no time
// limit while the job has processes; once the job is empty, every
// kRetryMilliseconds for kLeftoverRetryMilliseconds, and then left: the
// exit status says so. A staging directory that still holds something that
// is not this run's is left at once. Between passes the loop waits on
// messages and the job; it never spins.
#include "boot/boot.h"
#include "boot/boot_state.h"
#include "boot/folders.h"

namespace {

// Deletes what it can of the staged files; false while one of them is
// refused.
bool delete_staged_files()
{
    bool all = true;
    StagedFiles *table = &boot_state.staged;
    for (size_t i = 0; i < table->count; ++i) {
        StagedFile *file = &table->files[i];
        if (file->removed)
            continue;
        DeleteResult result = platform_delete_own_file(file->path, file->identity);
        file->removed = result != DeleteResult::in_use;
        boot_state.left_behind |= result == DeleteResult::not_ours;
        all = all && file->removed;
    }
    return all;
}

// Removes the staging directory when this run made it; false while the
// system refuses it for now.
bool remove_staging_directory()
{
    BootState *state = &boot_state;
    if (!state->dir_created || state->dir_done)
        return true;
    switch (platform_remove_own_directory(state->staging_dir, state->staging_identity)) {
    case DeleteResult::in_use:
        return false;
    case DeleteResult::not_empty:
    case DeleteResult::not_ours:
        state->left_behind = true;
        break;
    default:
        break;
    }
    state->dir_done = true;
    return true;
}

// One pass; true when nothing more is to be tried.
bool clean_up_pass()
{
    return delete_staged_files() && remove_made_folders() && remove_staging_directory();
}

void finish_cleanup()
{
    BootState *state = &boot_state;
    state->phase = RunPhase::ended;
    if (state->left_behind && (state->exit_status == kExitDone || state->exit_status == kExitNoDone))
        state->exit_status = kExitLeftBehind;
    platform_destroy_window(state->boot_window);
}

// After a pass that left something: how long to wait before the next.
unsigned wait_after_refusal()
{
    BootState *state = &boot_state;
    if (platform_job_processes() > 0) {
        state->job_seen_empty = false;
        return kWaitForever;
    }
    uint32_t now = platform_milliseconds();
    if (!state->job_seen_empty) {
        state->job_seen_empty = true;
        state->empty_since = now;
    }
    if (now - state->empty_since < kLeftoverRetryMilliseconds)
        return kRetryMilliseconds;
    state->left_behind = true;
    finish_cleanup();
    return 0;
}

}  // namespace

void on_start_message()
{
    if (boot_state.phase == RunPhase::starting)
        stage_and_launch();
}

void on_done_message()
{
    if (boot_state.phase == RunPhase::waiting)
        request_cleanup(kExitDone);
}

void on_close_message()
{
    request_cleanup(kExitNoDone);
}

void request_cleanup(int status)
{
    BootState *state = &boot_state;
    if (state->phase == RunPhase::cleaning || state->phase == RunPhase::ended)
        return;
    state->phase = RunPhase::cleaning;
    state->exit_status = status;
    platform_hide_window(state->boot_window);
    close_setup_list();
}

unsigned advance_run()
{
    BootState *state = &boot_state;
    if (state->phase == RunPhase::waiting && platform_job_processes() == 0)
        request_cleanup(kExitNoDone);
    if (state->phase != RunPhase::cleaning)
        return kWaitForever;
    if (!clean_up_pass())
        return wait_after_refusal();
    finish_cleanup();
    return 0;
}

void clean_up_now()
{
    request_cleanup(kExitNoDone);
    if (boot_state.phase == RunPhase::cleaning)
        clean_up_pass();
}

int run_main_loop()
{
    while (platform_dispatch_messages()) {
        unsigned wait = advance_run();
        if (boot_state.phase != RunPhase::ended)
            platform_wait(wait);
    }
    return boot_state.exit_status;
}
