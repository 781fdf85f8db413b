// Folders of staged names (see folders.h). The records share the table of
// the staged files' records (StagedPaths), so they grow the same way and no
// record is lost.
#include "boot/folders.h"

#include <cstdlib>
#include <cstring>

#include "boot/boot.h"
#include "boot/boot_state.h"

namespace {

// buffer = staging_dir + the first length characters of name, when it fits.
bool join_prefix(char *buffer, const char *staging_dir, const char *name, size_t length)
{
    size_t directory = std::strlen(staging_dir);
    if (directory + length > kSetupPathLimit)
        return false;
    std::memcpy(buffer, staging_dir, directory);
    std::memcpy(buffer + directory, name, length);
    buffer[directory + length] = '\0';
    return true;
}

bool make_folder(const char *path)
{
    switch (platform_path_kind(path)) {
    case PathKind::directory:
        return true;  // made for an earlier name of this run
    case PathKind::missing:
        return platform_make_directory(path) && record_path(&boot_state.made_folders, path);
    default:
        return false;
    }
}

}  // namespace

bool make_name_folders(const char *staging_dir, const char *name)
{
    char path[kSetupBufferSize];
    for (size_t at = 0; name[at] != '\0'; ++at) {
        if (name[at] != '\\' && name[at] != '/')
            continue;
        if (!join_prefix(path, staging_dir, name, at) || !make_folder(path))
            return false;
    }
    return true;
}

void remove_made_folders()
{
    StagedPaths *table = &boot_state.made_folders;
    for (size_t i = table->count; i-- > 0;) {
        remove_directory(table->paths[i]);
        std::free(table->paths[i]);
    }
    std::free(table->paths);
    *table = StagedPaths{};
}
