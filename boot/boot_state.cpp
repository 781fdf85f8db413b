// The one BootState of the program (see boot_state.h).
#include "boot/boot_state.h"

#include <cstdlib>

BootState boot_state;


void reset_boot_state()
{
    close_setup_list();
    StagedPaths *table = &boot_state.staged_paths;
    for (size_t i = 0; i < table->count; ++i)
        std::free(table->paths[i]);
    std::free(table->paths);
    boot_state = BootState{};
}
