// The one BootState of the program (see boot_state.h).
#include "boot/boot_state.h"

#include <cstdlib>

BootState boot_state;

bool record_created(StagedFiles *table, const BootChar *path, const FileIdentity &identity)
{
    if (table->count == table->capacity) {
        size_t capacity = table->capacity == 0 ? kStagedFileSlots : table->capacity * 2;
        auto grown = static_cast<StagedFile *>(std::realloc(table->files, capacity * sizeof(StagedFile)));
        if (grown == nullptr)
            return false;
        table->files = grown;
        table->capacity = capacity;
    }
    StagedFile *file = &table->files[table->count++];
    text_copy(file->path, kSetupBufferSize, path);
    file->identity = identity;
    file->removed = false;
    return true;
}

void reset_boot_state()
{
    close_setup_list();
    std::free(boot_state.staged.files);
    std::free(boot_state.folders.files);
    boot_state = BootState{};
}
