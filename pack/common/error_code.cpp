#include "common/error_code.h"

ErrorCode error_code = kErrorNone;

namespace {

constexpr const char *error_messages[kErrorCodeCount] = {
    "no error",
    "uninitialized zip processing",
    "not enough memory",
    "bad magic header",
    "reserved field or compression method",
    "EOF while processing header",
    "Invalid compressed data",
    "More data to process at close",
    "uncompressed size differs from recorded",
    "bad CRC",
    "write error",
    "generic/internal error",
};

}  // namespace

const char *error_message(ErrorCode code)
{
    if (code >= kErrorCodeCount)
        return "unknown error";
    return error_messages[code];
}
