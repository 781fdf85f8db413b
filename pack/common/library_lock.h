// One lock that serialises the exported calls sharing the engines' global
// state (UNZIP and ZIP), so that two threads calling them at once take turns
// instead of corrupting the single engine records. Not recursive.
#pragma once

void lock_engines();
void unlock_engines();

// Holds the engine lock for the lifetime of the object.
struct EngineLock {
    EngineLock() { lock_engines(); }
    ~EngineLock() { unlock_engines(); }
    EngineLock(const EngineLock &) = delete;
    EngineLock &operator=(const EngineLock &) = delete;
};
