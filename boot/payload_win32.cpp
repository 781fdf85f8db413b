// The one-file stub's own file as the payload's reader: the module's path
// through GetModuleFileNameW (so a path in any script is opened as it is),
// the file opened for reading with others allowed to read it too, and each
// read positioned through an OVERLAPPED offset on the synchronous handle.
// The handle stays open until the program ends.
#include <windows.h>

#include "boot/payload.h"

namespace {

bool read_own_file(void *context, uint64_t offset, void *buffer, size_t size)
{
    auto *bytes = static_cast<uint8_t *>(buffer);
    while (size > 0) {
        OVERLAPPED at = {};
        at.Offset = DWORD(offset);
        at.OffsetHigh = DWORD(offset >> 32);
        DWORD piece = size > (1u << 20) ? (1u << 20) : DWORD(size), got = 0;
        if (!ReadFile(static_cast<HANDLE>(context), bytes, piece, &got, &at) || got == 0)
            return false;
        bytes += got;
        offset += got;
        size -= got;
    }
    return true;
}

}  // namespace

bool open_own_payload()
{
    wchar_t path[MAX_PATH + 1];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH + 1);
    HANDLE file = INVALID_HANDLE_VALUE;
    if (length > 0 && length <= MAX_PATH)
        file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER size = {};
    if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size)) {
        MessageBoxW(nullptr, reinterpret_cast<const wchar_t *>(kPayloadFallbackText), nullptr, MB_OK | MB_ICONSTOP);
        return false;
    }
    return start_from_payload(read_own_file, file, uint64_t(size.QuadPart));
}
