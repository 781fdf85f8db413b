// The interrupt cleanup (see interrupts.h): the registry of temporary files
// and the functions the handler calls.
#include "tools/base/interrupts.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "tools/base/os.h"

namespace {

constexpr int kCleanupSlots = 64;
constexpr size_t kCleanupPathMax = 4096;

enum SlotState : int { kSlotFree = 0, kSlotFilling = 1, kSlotInUse = 2 };

struct CleanupSlot {
    std::atomic<int> state;
    char path[kCleanupPathMax];
};

// Zero from the program's load: without constinit the compiler may clear
// the slots with a loop at start-up, which touches every slot's page (256 KB).
constinit CleanupSlot cleanup_slots[kCleanupSlots] = {};
std::atomic<void (*)()> interrupt_hook{nullptr};
// Further removals a command registers for the files it tracks itself.
constexpr int kInterruptCleanups = 4;
std::atomic<void (*)()> interrupt_cleanups[kInterruptCleanups];

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free slot states");

// Runs inside the signal handler: async-signal-safe calls only.
void clean_up_on_interrupt()
{
    if (void (*hook)() = interrupt_hook.load())
        hook();
    for (std::atomic<void (*)()> &cleanup : interrupt_cleanups)
        if (void (*remove)() = cleanup.load())
            remove();
    for (CleanupSlot &slot : cleanup_slots)
        if (slot.state.load() == kSlotInUse)
            remove_file_now(slot.path);
}

}  // namespace

void install_interrupt_cleanup()
{
    install_interrupt_handler(clean_up_on_interrupt);
}

int register_for_cleanup(const std::string &path, int *error)
{
    if (path.size() >= kCleanupPathMax) {
        *error = ENAMETOOLONG;
        return -1;
    }
    for (int i = 0; i < kCleanupSlots; ++i) {
        int expected = kSlotFree;
        if (cleanup_slots[i].state.compare_exchange_strong(expected, kSlotFilling)) {
            std::memcpy(cleanup_slots[i].path, path.c_str(), path.size() + 1);
            cleanup_slots[i].state.store(kSlotInUse);
            return i;
        }
    }
    *error = EMFILE;
    return -1;
}

void unregister_for_cleanup(int slot)
{
    if (slot >= 0)
        cleanup_slots[slot].state.store(kSlotFree);
}

void set_interrupt_hook(void (*hook)())
{
    interrupt_hook.store(hook);
}

bool add_interrupt_cleanup(void (*cleanup)())
{
    for (std::atomic<void (*)()> &slot : interrupt_cleanups) {
        void (*expected)() = nullptr;
        if (slot.compare_exchange_strong(expected, cleanup))
            return true;
    }
    return false;
}

void remove_interrupt_cleanup(void (*cleanup)())
{
    for (std::atomic<void (*)()> &slot : interrupt_cleanups) {
        void (*expected)() = cleanup;
        slot.compare_exchange_strong(expected, nullptr);
    }
}
