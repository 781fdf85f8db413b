// The one BootState of the program (see boot_state.h).
#include "boot/boot_state.h"

#include <cstdlib>

BootState boot_state;

void reset_boot_state()
{
    close_setup_list();
    std::free(boot_state.staged.files);
    boot_state = BootState{};
}
