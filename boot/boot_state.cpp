// The one BootState of the program (see boot_state.h).
#include "boot/boot_state.h"

#include <cstdlib>
#include <cstring>

BootState boot_state;

namespace {

void free_records(StagedPaths *table)
{
    for (size_t i = 0; i < table->count; ++i)
        std::free(table->paths[i]);
    std::free(table->paths);
    *table = StagedPaths{};
}

}  // namespace

bool record_path(StagedPaths *table, const char *path)
{
    if (table->count == table->capacity) {
        size_t capacity = table->capacity == 0 ? kStagedFileSlots : table->capacity * 2;
        auto grown = static_cast<char **>(std::realloc(table->paths, capacity * sizeof(char *)));
        if (grown == nullptr)
            return false;
        table->paths = grown;
        table->capacity = capacity;
    }
    size_t size = std::strlen(path) + 1;
    auto copy = static_cast<char *>(std::malloc(size));
    if (copy == nullptr)
        return false;
    std::memcpy(copy, path, size);
    table->paths[table->count++] = copy;
    return true;
}

void reset_boot_state()
{
    close_setup_list();
    free_records(&boot_state.staged_paths);
    free_records(&boot_state.made_folders);
    boot_state = BootState{};
}
