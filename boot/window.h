// The window procedure of the "BootClass" window, registered by wWinMain
// (main.cpp) and defined in window.cpp, and the one cast between the
// bootstrapper's UTF-16 text and the wide strings of Win32 (both are
// UTF-16 code units on Windows).
#pragma once

#include <windows.h>

#include "boot/text.h"

static_assert(sizeof(wchar_t) == sizeof(BootChar), "Win32 wide strings are UTF-16");

inline const wchar_t *as_wide(const BootChar *text)
{
    return reinterpret_cast<const wchar_t *>(text);
}

inline wchar_t *as_wide(BootChar *text)
{
    return reinterpret_cast<wchar_t *>(text);
}

// Dispatches the messages of the bootstrap window: WM_CREATE sizes and
// centres it, WM_GETMINMAXINFO lets it keep that size whatever it is,
// WM_PAINT draws window_text, kWmBootStart stages and launches,
// kWmBootDone replies at once and requests the cleanup, WM_CLOSE requests
// it too, WM_ENDSESSION deletes what it can at once, WM_DESTROY ends the
// main loop with the exit status; everything else goes to DefWindowProcW.
LRESULT CALLBACK boot_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
