// Directory changes and removal with the bootstrapper's path rules, and the
// one-message pump. A directory path loses a final backslash before it is
// handed to the system ("c:\ks01234\" becomes "c:\ks01234"), except the root
// of a drive ("C:\"), which keeps it.
#include <cctype>
#include <cstring>

#include "boot/boot.h"
#include "boot/platform.h"
#include "boot/setup_inf.h"

namespace {

// Copies path into buffer (kSetupBufferSize bytes) without its final
// backslash, as above. False when path is too long for the buffer.
bool copy_directory_path(const char *path, char *buffer)
{
    size_t length = std::strlen(path);
    if (length > kSetupPathLimit)
        return false;
    std::memcpy(buffer, path, length + 1);
    if (length > 2 && buffer[length - 1] == '\\' && buffer[length - 2] != ':')
        buffer[length - 1] = '\0';
    return true;
}

}  // namespace

int change_directory(const char *path)
{
    int letter = std::toupper(static_cast<unsigned char>(path[0]));
    if (letter >= 'A' && letter <= 'Z' && path[1] == ':')
        platform_set_current_drive(letter - 'A' + 1);
    char directory[kSetupBufferSize];
    if (!copy_directory_path(path, directory))
        return -1;
    return platform_change_directory(directory) ? 0 : -1;
}

int remove_directory(const char *path)
{
    char directory[kSetupBufferSize];
    if (!copy_directory_path(path, directory))
        return -1;
    return platform_remove_directory(directory) ? 0 : -1;
}

void pump_one_message()
{
    platform_pump_one_message();
}
