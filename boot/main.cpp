// KSBOOT16.EXE's entry: reads the header of setup.inf from the program's
// own directory (the media), shows the bootstrap window (window.cpp) and
// runs the main loop until the window is destroyed. The command line is
// not looked at. The current directory stays the caller's: every path the
// program uses is absolute, and a relative TEMP is taken against it. The
// exit status tells the caller how the run went (ExitStatus in
// boot_state.h).
#include <windows.h>

#include "boot/boot.h"
#include "boot/boot_state.h"
#include "boot/window.h"
#if defined(KSBOOT_ONE_FILE)
#include "boot/payload.h"
#endif

namespace {

constexpr wchar_t kClassName[] = L"BootClass";

// The class of the bootstrap window.
void register_boot_class(HINSTANCE instance)
{
    WNDCLASSW boot_class = {};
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
    RegisterClassW(&boot_class);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous_instance, PWSTR /*command_line*/, int show_state)
{
#if defined(KSBOOT_ONE_FILE)
    // The one-file stub: setup.inf and the files come from its own payload,
    // checked whole first; a damaged one has been refused with a message.
    if (!open_own_payload())
        return kExitStagingFailed;
#endif
    // 1-4. setup.inf of the program's own directory and its three header
    // lines; without them, end quietly.
    if (!open_setup_header())
        return kExitNoSetupList;
    // 5. The class, registered by the first instance.
    if (previous_instance == nullptr)
        register_boot_class(instance);
    // 6. The window; WM_CREATE gives it its size and place.
    HWND window = CreateWindowW(kClassName, as_wide(boot_state.window_text), WS_POPUP | WS_BORDER | WS_THICKFRAME,
                                0, 0, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
    // 7. Shown and painted before the staging starts.
    ShowWindow(window, show_state);
    UpdateWindow(window);
    // 8. Recorded for the staging and the cleanup.
    boot_state.boot_window = window;
    // 9. The staging starts from the main loop.
    PostMessageW(window, kWmBootStart, 0, 0);
    // 10-11. The main loop, until the window is destroyed; its exit status.
    return run_main_loop();
}
