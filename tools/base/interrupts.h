// What happens when the kspack command is interrupted: the temporary files
// of its outputs are removed and the progress line erased before the
// process ends as the signal would end it (exit status 128 + signal).
//
// install_interrupt_cleanup puts the handler in place for SIGINT, SIGTERM,
// SIGHUP and SIGPIPE (a write to a closed pipe, a message to a closed
// stderr among them; a console control handler on Windows: Ctrl-C,
// Ctrl-Break, closing the console). A signal that the parent set to be
// ignored stays ignored. SIGXFSZ is ignored, so that a write past the file
// size limit fails (EFBIG) like any other.
//
// The handler calls, in this order: the hook (set_interrupt_hook), the
// further cleanups (add_interrupt_cleanup), then removes every registered
// temporary file. The registry is a fixed array of path slots, filled and
// emptied with atomic state words, so that the handler can walk it at any
// moment without locks or allocation.
#pragma once

#include <string>

// Installs the handler. Call once, before the first output is opened
// (main does it).
void install_interrupt_cleanup();

// Enters path in the registry of temporary files that an interrupt
// removes; the slot index, or -1 with *error set (ENAMETOOLONG: the path is
// too long; EMFILE: every slot is taken). Thread-safe.
int register_for_cleanup(const std::string &path, int *error);

// Leaves the registry; nothing happens for slot -1.
void unregister_for_cleanup(int slot);

// A function the handler calls first, before the files are removed (the
// progress line uses it to erase itself). It runs inside the signal handler
// and must only use async-signal-safe calls (write(2)). Null removes it.
void set_interrupt_hook(void (*hook)());

// Registers a further function that the handler calls, after the hook and
// before the registered temporary files are removed: for a command that
// keeps more temporary files than the registry holds (kspack media) and
// removes them itself. The same rules as for the hook apply (async-signal-
// safe calls only). False when the four places are taken.
bool add_interrupt_cleanup(void (*cleanup)());

// Unregisters cleanup; nothing happens when it is not registered.
void remove_interrupt_cleanup(void (*cleanup)());
