#include "exports/module_state.h"

#include <csetjmp>

#include "common/error_code.h"
#include "common/library_lock.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

ModuleState module_state = {nullptr, nullptr, nullptr};

namespace {

// The recovery point of the running call (the engine lock makes it the
// only one); armed by run_guarded.
std::jmp_buf recovery_point;

}  // namespace

void recover_to_entry(uint16_t status)
{
    std::longjmp(recovery_point, status == kErrorNone ? kErrorGeneric : status);
}

FILE *open_stream_or_recover(const char *path, const char *mode)
{
    FILE *stream = std::fopen(path, mode);
    if (stream == nullptr)
        recover_to_entry(kErrorGeneric);
    return stream;
}

namespace {

// Closes both streams; returns nonzero when the destination's last
// buffered bytes could not be written out.
int close_module_streams()
{
    int output_failed = 0;
    if (module_state.input_stream != nullptr)
        std::fclose(module_state.input_stream);
    if (module_state.output_stream != nullptr)
        output_failed = std::fclose(module_state.output_stream) != 0;
    module_state.input_stream = nullptr;
    module_state.output_stream = nullptr;
    return output_failed;
}

// Arms the recovery point and runs body: 0 when it returns, the status
// given to recover_to_entry when it fails (after keep_on_failure ran).
uint16_t run_guarded(void (*body)(const void *args), const void *args)
{
    int status = setjmp(recovery_point);
    if (status != 0) {
        // Taken from the record first: a failure inside the step itself
        // comes back here once more and then ends the call.
        void (*keep)() = module_state.keep_on_failure;
        module_state.keep_on_failure = nullptr;
        if (keep != nullptr)
            keep();
        return uint16_t(status);
    }
    body(args);
    return kErrorNone;
}

}  // namespace

uint16_t run_file_call(void (*body)(const void *args), const void *args)
{
    EngineLock lock;
    module_state = {nullptr, nullptr, nullptr};
    uint16_t status = run_guarded(body, args);
    if (close_module_streams() && status == kErrorNone)
        status = kErrorGeneric;
    module_state.keep_on_failure = nullptr;
    return status;
}

long read_low_level(FILE *stream, uint8_t *buffer, unsigned length)
{
#if defined(_WIN32)
    return _read(_fileno(stream), buffer, length);
#else
    return ::read(fileno(stream), buffer, length);
#endif
}

long write_low_level(FILE *stream, const uint8_t *buffer, unsigned length)
{
#if defined(_WIN32)
    return _write(_fileno(stream), buffer, length);
#else
    return ::write(fileno(stream), buffer, length);
#endif
}

bool write_all_low_level(FILE *stream, const uint8_t *buffer, unsigned length)
{
    while (length > 0) {
        long written = write_low_level(stream, buffer, length);
        if (written <= 0)
            return false;
        buffer += written;
        length -= unsigned(written);
    }
    return true;
}
