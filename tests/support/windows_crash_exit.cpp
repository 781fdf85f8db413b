// Linked into every Windows test program: an unhandled exception (an access
// violation in a test, say) ends the program at once with exit status 3 and
// one line on stderr. Without it Wine starts its debugger, which prints a
// long dump, takes many seconds, and leaves the exit status at 0, so that a
// crashed test program would look like a passing one.
#if defined(_WIN32)
#include <windows.h>

#include <cstdio>

namespace {

LONG WINAPI exit_on_unhandled_exception(EXCEPTION_POINTERS *info)
{
    std::fprintf(stderr, "unhandled exception 0x%08lx at %p: test program ended\n",
                 static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
                 info->ExceptionRecord->ExceptionAddress);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

const bool handler_installed = [] {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(exit_on_unhandled_exception);
    return true;
}();

}  // namespace
#endif
