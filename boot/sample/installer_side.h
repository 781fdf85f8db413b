/* The installer's half of the bootstrapper's completion contract, for the
 * sample installer and the test probe: find the bootstrap window of the
 * KSBOOT16 that started this program, read the media directory off the
 * command line, and post WM_BOOT_DONE once the staged files are no longer
 * needed. Win32, C. */
#ifndef KSPACK_INSTALLER_SIDE_H
#define KSPACK_INSTALLER_SIDE_H

#include <windows.h>

#define WM_BOOT_DONE (WM_USER + 2) /* 0x0402 */

/* The top-level "BootClass" window of the process that started this one, or,
 * when that process has none (or cannot be told), the first "BootClass"
 * window found; NULL when there is none. Several bootstrappers may run at
 * once: each installer finishes its own. */
HWND find_boot_window(void);

/* The media directory on a command line that KSBOOT16 builds: whatever
 * follows the program (a quoted or a plain word) and the one space after it.
 * Points into command_line; "" when nothing follows. */
const char *media_directory_argument(const char *command_line);

/* The size that the bootstrap window gives itself for its text, measured in
 * window's own display context as the bootstrapper measures it (the W
 * functions, "&" no prefix): the text extent with DT_CALCRECT, widened by
 * six SM_CXSIZE and heightened by four SM_CYSIZE. */
SIZE expected_boot_window_size(HWND window, const wchar_t *text);

/* When the environment variable KSPACK_HOLD_DIR names a directory: creates
 * "ready" in it and waits (without looking at messages, so the bootstrapper
 * still waits in its program start with its window shown) until "go" appears
 * there or timeout_ms pass. Returns 1 when it held and was released, 0 when
 * there was nothing to hold for, -1 on a time-out or failure. */
int hold_while_watched(DWORD timeout_ms);

/* Looks at the message queue once and waits up to milliseconds for a message:
 * the first such wait tells the bootstrapper's program start that this
 * program is running (its input-idle point). */
void reach_input_idle(DWORD milliseconds);

/* Calls visit for every plain file (not a directory) of the current
 * directory, the staging directory when KSBOOT16 started this program. */
void visit_staged_files(void (*visit)(const WIN32_FIND_DATAA *found, void *context), void *context);

/* Waits up to timeout_ms for window to be hidden (or gone). 1 when it was. */
int wait_until_hidden(HWND window, DWORD timeout_ms);

#endif
