// Folders of staged names (see folders.h). Their records share the record
// type and the growth of the staged files' table.
#include "boot/folders.h"

#include "boot/boot.h"
#include "boot/boot_state.h"

namespace {

// buffer = staging_dir + the first length units of name, when it fits.
bool join_prefix(BootChar *buffer, const BootChar *staging_dir, const BootChar *name, size_t length)
{
    if (!text_copy(buffer, kSetupBufferSize, staging_dir))
        return false;
    for (size_t i = 0; i < length; ++i)
        if (!text_append_unit(buffer, kSetupBufferSize, name[i]))
            return false;
    return true;
}

// True when path is a folder this run made and recorded.
bool is_made_folder(const BootChar *path)
{
    FileIdentity identity;
    if (!platform_identity(path, &identity))
        return false;
    const StagedFiles *table = &boot_state.folders;
    for (size_t i = 0; i < table->count; ++i)
        if (text_equal(table->files[i].path, path) && same_identity(table->files[i].identity, identity))
            return true;
    return false;
}

bool make_folder(const BootChar *path)
{
    FileIdentity identity;
    switch (platform_make_private_directory(path, &identity)) {
    case CreateResult::created:
        return record_created(&boot_state.folders, path, identity);
    case CreateResult::exists:
        return is_made_folder(path);
    case CreateResult::failed:
        return false;
    }
    return false;
}

}  // namespace

bool make_name_folders(const BootChar *staging_dir, const BootChar *name)
{
    BootChar path[kSetupBufferSize];
    for (size_t at = 0; name[at] != 0; ++at) {
        if (name[at] != u'\\' && name[at] != u'/')
            continue;
        if (!join_prefix(path, staging_dir, name, at) || !make_folder(path))
            return false;
    }
    return true;
}

bool remove_made_folders()
{
    StagedFiles *table = &boot_state.folders;
    for (size_t i = table->count; i-- > 0;) {
        StagedFile *folder = &table->files[i];
        if (folder->removed)
            continue;
        DeleteResult result = platform_remove_own_directory(folder->path, folder->identity);
        if (result == DeleteResult::in_use)
            return false;
        folder->removed = true;
        boot_state.left_behind |= result == DeleteResult::not_empty || result == DeleteResult::not_ours;
    }
    return true;
}
