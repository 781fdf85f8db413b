// Memory for the engines and the cabinet, with a test hook.
//
// Every buffer and table the library obtains comes through these calls, so
// that tests can make a chosen allocation fail and can see how many blocks
// are held. The counters are atomic, since cabinets may be used from
// several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

// Returns size bytes (uninitialised), or null when memory is exhausted or
// the test hook says this allocation fails. Release with release_memory.
void *obtain_memory(size_t size);

// Like obtain_memory, with every byte zeroed.
void *obtain_zeroed_memory(size_t size);

// Releases a block from obtain_memory; null does nothing.
void release_memory(void *block);

// Test hook: the allocation after the next `countdown` successful ones fails
// (0: the very next one fails); a negative countdown disarms the hook.
void fail_allocation_after(long countdown);

// Number of blocks obtained and not yet released.
long held_memory_blocks();
