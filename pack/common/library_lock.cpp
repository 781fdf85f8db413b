// A platform lock rather than std::mutex: the MinGW toolchain's default
// thread model has no std::mutex, and a statically initialised lock needs no
// set-up when the library loads.
#include "common/library_lock.h"

#if defined(_WIN32)
#include <windows.h>

namespace {
SRWLOCK engine_lock = SRWLOCK_INIT;
}

void lock_engines() { AcquireSRWLockExclusive(&engine_lock); }
void unlock_engines() { ReleaseSRWLockExclusive(&engine_lock); }

#else
#include <pthread.h>

namespace {
pthread_mutex_t engine_lock = PTHREAD_MUTEX_INITIALIZER;
}

void lock_engines() { pthread_mutex_lock(&engine_lock); }
void unlock_engines() { pthread_mutex_unlock(&engine_lock); }
#endif
