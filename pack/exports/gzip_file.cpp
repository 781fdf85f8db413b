// read_gzip_recorded_size (see gzip_file.h).
#include "exports/gzip_file.h"

#include <cstdio>
#include <memory>

namespace {

struct FileCloser {
    void operator()(FILE *file) const { std::fclose(file); }
};

}  // namespace

bool read_gzip_recorded_size(const char *path, uint32_t *size)
{
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path, "rb"));
    unsigned char trailer[4];
    // The conditions run left to right, so nothing is read unless the open and the seek succeeded.
    // A file under four bytes fails at the seek, and *size is then left untouched.
    if (!file || std::fseek(file.get(), -4, SEEK_END) != 0 || std::fread(trailer, 1, 4, file.get()) != 4)
        return false;
    *size = uint32_t(trailer[0]) | uint32_t(trailer[1]) << 8 | uint32_t(trailer[2]) << 16 |
            uint32_t(trailer[3]) << 24;
    return true;
}
