// KSBOOT16.EXE's entry: moves to the program's own directory (the media),
// reads the header of setup.inf, shows the bootstrap window (window.cpp) and
// runs the message loop until the window is destroyed. The command line is
// not looked at; the exit code is always the quit message's 0.
#include <windows.h>

#include <cstring>
#include <iterator>

#include "boot/boot.h"
#include "boot/boot_state.h"
#include "boot/window.h"
#if defined(KSBOOT_ONE_FILE)
#include "boot/payload.h"
#endif

namespace {

constexpr char kClassName[] = "BootClass";
constexpr int kPathBuffer = 260;  // 259 characters and the NUL

// Steps 1 and 2: the program's own directory becomes current. A module path
// that does not fit the buffer is not cut down to some other directory: the
// change is left out, as a failed change would be.
void enter_own_directory()
{
    char path[kPathBuffer];
    DWORD length = GetModuleFileNameA(nullptr, path, kPathBuffer);
    if (length == 0 || length >= DWORD(kPathBuffer))
        return;
    char *last_backslash = std::strrchr(path, '\\');
    if (last_backslash == nullptr)
        return;
    last_backslash[1] = '\0';
    change_directory(path);
}

// Step 5: the class of the bootstrap window.
void register_boot_class(HINSTANCE instance)
{
    WNDCLASSA boot_class = {};
    boot_class.style = CS_HREDRAW | CS_VREDRAW;
    boot_class.lpfnWndProc = boot_window_procedure;
    boot_class.cbClsExtra = 0;
    boot_class.cbWndExtra = 0;
    boot_class.hInstance = instance;
    boot_class.hIcon = nullptr;
    boot_class.hCursor = nullptr;
    boot_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    boot_class.lpszMenuName = nullptr;
    boot_class.lpszClassName = kClassName;
    RegisterClassA(&boot_class);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous_instance, LPSTR /*command_line*/, int show_state)
{
    // 1-2. Own directory current.
    enter_own_directory();
#if defined(KSBOOT_ONE_FILE)
    // The one-file stub: setup.inf and the files come from its own payload,
    // checked whole first; a damaged one has been refused with a message.
    if (!open_own_payload())
        return 1;
#endif
    // 3-4. setup.inf and its three header lines; without them, end quietly.
    if (!open_setup_header())
        return 0;
    // 5. The class, registered by the first instance.
    if (previous_instance == nullptr)
        register_boot_class(instance);
    // 6. The window; WM_CREATE gives it its size and place.
    HWND window = CreateWindowA(kClassName, std::data(boot_state.window_text), WS_POPUP | WS_BORDER | WS_THICKFRAME,
                                0, 0, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
    // 7. Shown and painted before the staging starts.
    ShowWindow(window, show_state);
    UpdateWindow(window);
    // 8. Recorded for the staging and the cleanup.
    boot_state.boot_window = window;
    // 9. The staging starts from the message loop.
    PostMessageA(window, kWmBootStart, 0, 0);
    // 10. The message loop, until WM_QUIT (or a failure of GetMessage).
    MSG message = {};
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    // 11. The quit message's exit code.
    return message.message == WM_QUIT ? int(message.wParam) : 0;
}
