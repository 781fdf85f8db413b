// The cabinet exports: CABOPEN, CABINSERTFILE, CABREADFILE and CABCLOSE.
//
// A cabinet stores whole files or slices of files uncompressed, back to
// back, under 32-bit identifiers (layout in cabinet.h and doc/cabinet.md).
// There is no global state: everything lives in the CabinetHandle, so
// several cabinets may be open at once. Memory comes from obtain_memory and
// friends and is released on every path; every call releases what it
// obtained before it returns, except CABOPEN's handle, which CABCLOSE frees.
// File positions are handled in 64 bits so that positions past 2 GiB never
// wrap, although a cabinet written here never grows beyond INT32_MAX bytes
// of data. A failed insertion leaves the handle and the file as they were
// before it: nothing is recorded and whatever it appended is cut off again.
// The cabinet itself is never the other file of a copy: inserting it into
// itself would read the bytes being appended, and reading an entry into it
// would empty it first; both are refused before anything is written,
// whatever path names it (the file's identity is compared, not its name).
#include "exports/cabinet.h"

#include <sys/stat.h>
#include <sys/types.h>

#if defined(_WIN32)
#include <io.h>
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "common/memory.h"

namespace {

// Positions stream at offset from its start; false on failure.
bool seek_stream(FILE *stream, int64_t offset)
{
    if (offset < 0)
        return false;
#if defined(_WIN32)
    return _fseeki64(stream, offset, SEEK_SET) == 0;
#else
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// Cuts the file behind stream down to length bytes and leaves the stream
// positioned there; false on failure.
bool truncate_stream(FILE *stream, int64_t length)
{
    std::clearerr(stream);
    if (std::fflush(stream) != 0)
        return false;
#if defined(_WIN32)
    if (_chsize_s(_fileno(stream), length) != 0)
        return false;
#else
    if (ftruncate(fileno(stream), static_cast<off_t>(length)) != 0)
        return false;
#endif
    return seek_stream(stream, length);
}

// Stores the size of the file at path in *size; false when stat fails.
bool stat_file_size(const char *path, int64_t *size)
{
#if defined(_WIN32)
    struct _stat64 attributes;
    if (_stat64(path, &attributes) != 0)
        return false;
#else
    struct stat attributes;
    if (stat(path, &attributes) != 0)
        return false;
#endif
    *size = static_cast<int64_t>(attributes.st_size);
    return true;
}

// True when path names the file open behind stream (same device and inode,
// or on Windows same volume and file index). A path that does not exist or
// cannot be examined is not that file.
bool is_same_file(FILE *stream, const char *path)
{
#if defined(_WIN32)
    BY_HANDLE_FILE_INFORMATION open_file, named_file;
    auto open_handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (open_handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(open_handle, &open_file))
        return false;
    HANDLE named = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE)
        return false;
    bool examined = GetFileInformationByHandle(named, &named_file) != 0;
    CloseHandle(named);
    return examined && open_file.dwVolumeSerialNumber == named_file.dwVolumeSerialNumber &&
           open_file.nFileIndexHigh == named_file.nFileIndexHigh &&
           open_file.nFileIndexLow == named_file.nFileIndexLow;
#else
    struct stat open_file, named_file;
    if (fstat(fileno(stream), &open_file) != 0 || stat(path, &named_file) != 0)
        return false;
    return open_file.st_dev == named_file.st_dev && open_file.st_ino == named_file.st_ino;
#endif
}

bool write_u32le(FILE *stream, uint32_t value)
{
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                              uint8_t(value >> 24)};
    return std::fwrite(bytes, 1, 4, stream) == 4;
}

bool read_u32le(FILE *stream, uint32_t *value)
{
    uint8_t bytes[4];
    if (std::fread(bytes, 1, 4, stream) != 4)
        return false;
    *value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
             uint32_t(bytes[3]) << 24;
    return true;
}

// Writes the identifier table and then the size table at the stream's
// current position.
bool write_slot_tables(const CabinetHandle *cabinet)
{
    for (int i = 0; i < cabinet->slot_count; ++i)
        if (!write_u32le(cabinet->file, cabinet->ids[i]))
            return false;
    for (int i = 0; i < cabinet->slot_count; ++i)
        if (!write_u32le(cabinet->file, cabinet->sizes[i]))
            return false;
    return true;
}

bool read_slot_tables(CabinetHandle *cabinet)
{
    for (int i = 0; i < cabinet->slot_count; ++i)
        if (!read_u32le(cabinet->file, &cabinet->ids[i]))
            return false;
    for (int i = 0; i < cabinet->slot_count; ++i)
        if (!read_u32le(cabinet->file, &cabinet->sizes[i]))
            return false;
    return true;
}

// Each slot's data begins where the previous one ends. Once a start or a
// size lies beyond INT32_MAX (only in a damaged file) the slot and every
// later one are marked unreachable, so no offset ever wraps around into
// the tables or into another entry.
void compute_offsets(CabinetHandle *cabinet)
{
    int64_t running = cabinet_data_start(cabinet->slot_count);
    for (int i = 0; i < cabinet->slot_count; ++i) {
        if (running > INT32_MAX || cabinet->sizes[i] > uint32_t(INT32_MAX)) {
            cabinet->offsets[i] = -1;
            running = INT64_MAX / 2;
            continue;
        }
        cabinet->offsets[i] = int32_t(running);
        running += cabinet->sizes[i];
    }
}

// Frees the arrays and the record and closes the file if open; returns
// false when closing the file failed to write out its last bytes.
bool release_cabinet(CabinetHandle *cabinet)
{
    bool closed = cabinet->file == nullptr || std::fclose(cabinet->file) == 0;
    release_memory(cabinet->ids);
    release_memory(cabinet->sizes);
    release_memory(cabinet->offsets);
    release_memory(cabinet);
    return closed;
}

bool obtain_slot_arrays(CabinetHandle *cabinet)
{
    const size_t bytes = 4 * size_t(cabinet->slot_count);
    cabinet->ids = static_cast<uint32_t *>(obtain_zeroed_memory(bytes));
    cabinet->sizes = static_cast<uint32_t *>(obtain_zeroed_memory(bytes));
    cabinet->offsets = static_cast<int32_t *>(obtain_zeroed_memory(bytes));
    return cabinet->ids != nullptr && cabinet->sizes != nullptr && cabinet->offsets != nullptr;
}

bool create_cabinet(CabinetHandle *cabinet, const char *path)
{
    if (!obtain_slot_arrays(cabinet))
        return false;
    for (int i = 0; i < cabinet->slot_count; ++i)
        cabinet->ids[i] = kEmptySlotId;
    cabinet->file = std::fopen(path, "wb");
    if (cabinet->file == nullptr)
        return false;
    if (!write_u32le(cabinet->file, uint32_t(cabinet->slot_count)) || !write_slot_tables(cabinet))
        return false;
    cabinet->data_end = int32_t(cabinet_data_start(cabinet->slot_count));
    return true;
}

// Reads the header and the tables. A header announcing more than the
// largest slot count (any of its 32 bits) is refused as damaged.
bool open_cabinet(CabinetHandle *cabinet, const char *path)
{
    cabinet->file = std::fopen(path, "rb");
    if (cabinet->file == nullptr)
        return false;
    uint32_t announced;
    if (!read_u32le(cabinet->file, &announced) || announced > uint32_t(kMaxCabinetSlots))
        return false;
    cabinet->slot_count = int16_t(announced & 0xFFFF);
    if (!obtain_slot_arrays(cabinet) || !read_slot_tables(cabinet))
        return false;
    compute_offsets(cabinet);
    return true;
}

// The part of CABINSERTFILE that needs the copy buffer and the source:
// positions both streams and copies size bytes.
uint16_t copy_into_cabinet(CabinetHandle *cabinet, FILE *source, int32_t offset, int64_t size,
                           uint8_t *buffer)
{
    if (offset != -1 && !seek_stream(source, offset))
        return KSPACK_CAB_FILE_ERROR;
    if (!seek_stream(cabinet->file, cabinet->data_end))
        return KSPACK_CAB_FILE_ERROR;
    int64_t remaining = size;
    while (remaining > 0) {
        size_t got = std::fread(buffer, 1, kCabinetCopyBufferSize, source);
        if (got == 0)
            return KSPACK_CAB_FILE_ERROR;
        size_t wanted = remaining < int64_t(got) ? size_t(remaining) : got;
        if (std::fwrite(buffer, 1, wanted, cabinet->file) != wanted)
            return KSPACK_CAB_FILE_ERROR;
        remaining -= int64_t(wanted);
    }
    return KSPACK_CAB_OK;
}

// The size an insertion records, or -1 when it is not acceptable: a slice
// with a negative length or offset, a file too large for a 32-bit size, or
// an entry that would carry the data area past INT32_MAX.
int64_t choose_entry_size(const CabinetHandle *cabinet, int64_t file_size, int32_t offset,
                          int32_t length)
{
    int64_t size = offset == -1 ? file_size : length;
    if (offset != -1 && (offset < 0 || length < 0))
        return -1;
    if (size > INT32_MAX || cabinet->data_end + size > INT32_MAX)
        return -1;
    return size;
}

uint16_t copy_out_of_cabinet(CabinetHandle *cabinet, int slot, FILE *destination, uint8_t *buffer)
{
    int64_t remaining = cabinet->sizes[slot];
    while (remaining > 0) {
        size_t wanted = remaining < int64_t(kCabinetCopyBufferSize) ? size_t(remaining)
                                                                    : kCabinetCopyBufferSize;
        size_t got = std::fread(buffer, 1, wanted, cabinet->file);
        if (got == 0)
            return KSPACK_CAB_FILE_ERROR;
        if (std::fwrite(buffer, 1, got, destination) != got)
            return KSPACK_CAB_FILE_ERROR;
        remaining -= int64_t(got);
    }
    return KSPACK_CAB_OK;
}

int find_slot(const CabinetHandle *cabinet, uint32_t id)
{
    for (int i = 0; i < cabinet->slot_count; ++i)
        if (cabinet->ids[i] == id)
            return i;
    return -1;
}

}  // namespace

extern "C" {

KSPACK_API CabinetHandle *KSPACK_CALL CABOPEN(const char *path, int16_t slot_count)
{
    if (path == nullptr || slot_count < 0 || slot_count > kMaxCabinetSlots)
        return nullptr;
    auto *cabinet = static_cast<CabinetHandle *>(obtain_zeroed_memory(sizeof(CabinetHandle)));
    if (cabinet == nullptr)
        return nullptr;
    cabinet->reading = slot_count == 0 ? 1 : 0;
    cabinet->inserted = 0;
    cabinet->slot_count = slot_count;
    cabinet->data_end = 0;
    bool opened = cabinet->reading ? open_cabinet(cabinet, path) : create_cabinet(cabinet, path);
    if (!opened) {
        release_cabinet(cabinet);
        return nullptr;
    }
    return cabinet;
}

KSPACK_API uint16_t KSPACK_CALL CABINSERTFILE(CabinetHandle *cabinet, uint32_t id, const char *path,
                                              int32_t offset, int32_t length)
{
    if (cabinet == nullptr)
        return KSPACK_CAB_FILE_ERROR;
    if (cabinet->reading)
        return KSPACK_CAB_WRONG_MODE;
    if (cabinet->inserted >= cabinet->slot_count)
        return KSPACK_CAB_FULL;
    // The empty-slot marker would make the entry unreachable.
    if (id == kEmptySlotId)
        return KSPACK_CAB_FILE_ERROR;
    int64_t file_size;
    if (path == nullptr || !stat_file_size(path, &file_size) || is_same_file(cabinet->file, path))
        return KSPACK_CAB_FILE_ERROR;
    int64_t size = choose_entry_size(cabinet, file_size, offset, length);
    if (size < 0)
        return KSPACK_CAB_FILE_ERROR;
    auto *buffer = static_cast<uint8_t *>(obtain_memory(kCabinetCopyBufferSize));
    if (buffer == nullptr)
        return KSPACK_CAB_NO_MEMORY;
    uint16_t status = KSPACK_CAB_FILE_ERROR;
    FILE *source = std::fopen(path, "rb");
    if (source != nullptr) {
        status = copy_into_cabinet(cabinet, source, offset, size, buffer);
        std::fclose(source);
    }
    release_memory(buffer);
    if (status != KSPACK_CAB_OK) {
        // Cut off whatever the copy appended, so later entries start right.
        truncate_stream(cabinet->file, cabinet->data_end);
        return status;
    }
    const int slot = cabinet->inserted;
    cabinet->ids[slot] = id;
    cabinet->sizes[slot] = uint32_t(size);
    cabinet->offsets[slot] = cabinet->data_end;
    cabinet->data_end += int32_t(size);
    cabinet->inserted += 1;
    return KSPACK_CAB_OK;
}

KSPACK_API uint16_t KSPACK_CALL CABREADFILE(CabinetHandle *cabinet, uint32_t id, const char *destination,
                                            int32_t append)
{
    if (cabinet == nullptr)
        return KSPACK_CAB_FILE_ERROR;
    if (!cabinet->reading)
        return KSPACK_CAB_WRONG_MODE;
    const int slot = find_slot(cabinet, id);
    if (slot < 0)
        return KSPACK_CAB_NOT_FOUND;
    // A damaged size cannot be copied: refuse before the destination exists.
    if (cabinet->offsets[slot] < 0 || cabinet->sizes[slot] > uint32_t(INT32_MAX))
        return KSPACK_CAB_FILE_ERROR;
    if (destination == nullptr || is_same_file(cabinet->file, destination) ||
        !seek_stream(cabinet->file, cabinet->offsets[slot]))
        return KSPACK_CAB_FILE_ERROR;
    FILE *output = std::fopen(destination, append ? "ab" : "wb");
    if (output == nullptr)
        return KSPACK_CAB_FILE_ERROR;
    auto *buffer = static_cast<uint8_t *>(obtain_memory(kCabinetCopyBufferSize));
    if (buffer == nullptr) {
        std::fclose(output);
        return KSPACK_CAB_NO_MEMORY;
    }
    uint16_t status = copy_out_of_cabinet(cabinet, slot, output, buffer);
    if (std::fclose(output) != 0)
        status = KSPACK_CAB_FILE_ERROR;
    release_memory(buffer);
    return status;
}

KSPACK_API uint16_t KSPACK_CALL CABCLOSE(CabinetHandle *cabinet)
{
    if (cabinet == nullptr)
        return KSPACK_CAB_FILE_ERROR;
    const bool writing = cabinet->reading == 0;
    uint16_t status = KSPACK_CAB_OK;
    if (writing && (!seek_stream(cabinet->file, 4) || !write_slot_tables(cabinet)))
        status = KSPACK_CAB_FILE_ERROR;
    if (!release_cabinet(cabinet) && writing)
        status = KSPACK_CAB_FILE_ERROR;
    return status;
}

}  // extern "C"
