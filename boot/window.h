// The window procedure of the "BootClass" window, registered by WinMain
// (main.cpp) and defined in window.cpp.
#pragma once

#include <windows.h>

// Dispatches the messages of the bootstrap window: WM_CREATE sizes and
// centres it, WM_GETMINMAXINFO lets it keep that size whatever it is,
// WM_PAINT draws window_text, kWmBootStart stages and launches,
// kWmBootDone cleans up and destroys the window, WM_DESTROY ends the message
// loop with exit code 0; everything else goes to DefWindowProcA.
LRESULT CALLBACK boot_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
