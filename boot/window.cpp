// The bootstrap window: a popup without a title bar that shows header line 1
// of setup.inf, centred on the screen and kept above other windows, and that
// sequences the run through its two private messages (boot.h). The staging
// runs inside the handler of kWmBootStart. kWmBootDone, posted or sent, is
// answered at once (ReplyMessage) and only requests the cleanup, which runs
// from the main loop; a second one changes nothing. WM_CLOSE requests the
// cleanup instead of destroying the window, and the end of the Windows
// session deletes what it can before the program is ended. The window is
// destroyed only when the cleanup is over, which ends the program. The
// text is drawn with DT_NOPREFIX, so "&" shows as itself. No font is selected anywhere: the text is measured and drawn with
// the display context's default font, so that the size computed on
// WM_CREATE fits what WM_PAINT draws.
#include "boot/window.h"

#include "boot/boot.h"
#include "boot/boot_state.h"

namespace {

const wchar_t *window_text()
{
    return as_wide(boot_state.window_text);
}

// The text's extent, widened by six title-bar buttons and heightened by
// four, centred on the screen (integer halves; a text wider than the screen
// gives a negative x), in the topmost band, without activating the window.
void on_create(HWND window)
{
    HDC context = GetDC(window);
    int button_width = GetSystemMetrics(SM_CXSIZE);
    int button_height = GetSystemMetrics(SM_CYSIZE);
    int screen_width = GetSystemMetrics(SM_CXSCREEN);
    int screen_height = GetSystemMetrics(SM_CYSCREEN);
    const wchar_t *text = window_text();
    int length = int(text_length(boot_state.window_text));
    SIZE extent = {0, 0};
    GetTextExtentPoint32W(context, text, length, &extent);
    RECT rect = {0, 0, extent.cx, extent.cy};
    DrawTextW(context, text, length, &rect, DT_CALCRECT | DT_CENTER | DT_VCENTER | DT_NOPREFIX);
    int width = rect.right + 6 * button_width;
    int height = rect.bottom + 4 * button_height;
    SetWindowPos(window, HWND_TOPMOST, screen_width / 2 - width / 2, screen_height / 2 - height / 2, width,
                 height, SWP_NOACTIVATE);
    ReleaseDC(window, context);
}

// The system keeps a sizable (WS_THICKFRAME) window between tracking sizes
// of its own, which on_create's size may leave on either side: a short text
// gives a window narrower than the least tracking width, and one wider than
// the screen a window wider than the largest, which the system would cut to
// about the screen's width while on_create's place stays, so that the text,
// centred in the cut window, would sit off the left of the screen. Opening
// both limits keeps the size exactly that of on_create.
void on_get_min_max_info(MINMAXINFO *limits)
{
    constexpr LONG kLargest = 32767;
    limits->ptMinTrackSize = {0, 0};
    limits->ptMaxTrackSize = {kLargest, kLargest};
}

// One line of text in the middle of the client area, in the button colours;
// the class brush (COLOR_BTNFACE) fills the rest.
void on_paint(HWND window)
{
    PAINTSTRUCT paint;
    HDC context = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    SetTextColor(context, GetSysColor(COLOR_BTNTEXT));
    SetBkColor(context, GetSysColor(COLOR_BTNFACE));
    DrawTextW(context, window_text(), -1, &client, DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_NOPREFIX);
    EndPaint(window, &paint);
}

void on_boot_start()
{
    on_start_message();
}

// A sender waiting in SendMessage is released before anything else; the
// cleanup then runs from the main loop. Only a run whose installer was
// started is ended this way: a second kWmBootDone, one after a failed run,
// or one that comes before the staging changes nothing.
void on_boot_done()
{
    if (InSendMessage())
        ReplyMessage(0);
    on_done_message();
}

// The window stays until the cleanup is over; closing it ends the run.
void on_close()
{
    on_close_message();
}

// The session ends: the program is ended after this message, so whatever
// can be deleted now is deleted now.
void on_end_session(bool ending)
{
    if (ending)
        clean_up_now();
}

void on_destroy()
{
    PostQuitMessage(boot_state.exit_status);
}

}  // namespace

LRESULT CALLBACK boot_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_CREATE:
        on_create(window);
        return 0;
    case WM_GETMINMAXINFO:
        on_get_min_max_info(reinterpret_cast<MINMAXINFO *>(lparam));
        return 0;
    case WM_PAINT:
        on_paint(window);
        return 0;
    case kWmBootStart:
        on_boot_start();
        return 0;
    case kWmBootDone:
        on_boot_done();
        return 0;
    case WM_CLOSE:
        on_close();
        return 0;
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        on_end_session(wparam != FALSE);
        return 0;
    case WM_DESTROY:
        on_destroy();
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}
