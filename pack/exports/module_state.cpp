#include "exports/module_state.h"

#include <new>

#include "common/error_code.h"
#include "common/library_lock.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

ModuleState module_state = {nullptr, nullptr};

void recover_to_entry(uint16_t status)
{
    throw RecoveryJump{status};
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

}  // namespace

uint16_t run_file_call(void (*body)(const void *args), const void *args)
{
    EngineLock lock;
    module_state.input_stream = nullptr;
    module_state.output_stream = nullptr;
    uint16_t status = 0;
    try {
        body(args);
    } catch (const RecoveryJump &jump) {
        status = jump.status;
    } catch (const std::bad_alloc &) {
        status = kErrorNoMemory;
    } catch (...) {
        status = kErrorGeneric;
    }
    if (close_module_streams() && status == kErrorNone)
        status = kErrorGeneric;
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
