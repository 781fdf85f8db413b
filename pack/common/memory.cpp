#include "common/memory.h"

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<long> allocation_countdown = -1;
std::atomic<long> held_blocks = 0;

bool allocation_refused()
{
    if (allocation_countdown.load() < 0)
        return false;
    return allocation_countdown.fetch_sub(1) == 0;
}

}  // namespace

void *obtain_memory(size_t size)
{
    if (allocation_refused())
        return nullptr;
    void *block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr)
        ++held_blocks;
    return block;
}

void *obtain_zeroed_memory(size_t size)
{
    if (allocation_refused())
        return nullptr;
    void *block = std::calloc(1, size == 0 ? 1 : size);
    if (block != nullptr)
        ++held_blocks;
    return block;
}

void release_memory(void *block)
{
    if (block == nullptr)
        return;
    --held_blocks;
    std::free(block);
}

void fail_allocation_after(long countdown)
{
    allocation_countdown = countdown;
}

long held_memory_blocks()
{
    return held_blocks;
}
