// Directory changes and removal with the bootstrapper's path rules, and the
// one-message pump. A directory path loses a final backslash before it is
// handed to the system ("c:\ks0a1b2c\" becomes "c:\ks0a1b2c"), except the
// root of a drive ("C:\"), which keeps it.
#include "boot/boot.h"
#include "boot/platform.h"
#include "boot/setup_inf.h"

namespace {

// Copies path into buffer (kSetupBufferSize units) without its final
// backslash, as above. False when path is too long for the buffer.
bool copy_directory_path(const BootChar *path, BootChar *buffer)
{
    if (!text_copy(buffer, kSetupBufferSize, path))
        return false;
    size_t length = text_length(buffer);
    if (length > 2 && buffer[length - 1] == u'\\' && buffer[length - 2] != u':')
        buffer[length - 1] = 0;
    return true;
}

}  // namespace

int change_directory(const BootChar *path)
{
    BootChar letter = ascii_upper(path[0]);
    if (letter >= u'A' && letter <= u'Z' && path[1] == u':')
        platform_set_current_drive(letter - u'A' + 1);
    BootChar directory[kSetupBufferSize];
    if (!copy_directory_path(path, directory))
        return -1;
    return platform_change_directory(directory) ? 0 : -1;
}

int remove_directory(const BootChar *path)
{
    BootChar directory[kSetupBufferSize];
    if (!copy_directory_path(path, directory))
        return -1;
    return platform_remove_directory(directory) ? 0 : -1;
}

void pump_one_message()
{
    platform_pump_one_message();
}
