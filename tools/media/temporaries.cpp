// The temporary files of kspack media and their removal on a signal (see
// media_temporaries.h). The state is one record with fixed buffers: the
// handler reads only it, the counter and the flags are lock-free atomics.
#include "tools/media/temporaries.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "tools/media/workers.h"
#include "tools/base/interrupts.h"
#include "tools/base/os.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kDirectoryMax = 4096;

struct MediaTemporaries {
    char directory[kDirectoryMax];  // the media directory, NUL-terminated
    size_t directory_length;
    unsigned long process;          // the process id in the names
    std::atomic<unsigned long> made{0};  // names 0 .. made-1 were handed out
    std::atomic<bool> armed{false};
    std::atomic<bool> created{false};    // the run created the media directory
};

MediaTemporaries temporaries;

static_assert(std::atomic<unsigned long>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler reads these");

// Appends the decimal digits of value to text at *at (async-signal-safe).
void append_number(char *text, size_t *at, unsigned long value)
{
    char digits[24];
    int count = 0;
    do {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        text[(*at)++] = digits[--count];
}

// Writes the path of temporary number into path (kDirectoryMax + 64 bytes).
void temporary_path(unsigned long number, char *path)
{
    size_t at = temporaries.directory_length;
    std::memcpy(path, temporaries.directory, at);
    static const char prefix[] = "/.kspack-";
    std::memcpy(path + at, prefix, sizeof prefix - 1);
    at += sizeof prefix - 1;
    append_number(path, &at, temporaries.process);
    path[at++] = '-';
    append_number(path, &at, number);
    std::memcpy(path + at, ".tmp", 5);
}

// Removes every temporary file by its name, then the media directory when
// this run created it (it goes only when empty). Async-signal-safe.
void remove_all_temporaries()
{
    if (!temporaries.armed.load())
        return;
    // A worker may be about to create the file it compresses into.
    kill_media_workers();
    char path[kDirectoryMax + 64];
    unsigned long made = temporaries.made.load();
    for (unsigned long number = 0; number < made; ++number) {
        temporary_path(number, path);
        remove_file_now(path);
    }
    if (temporaries.created.load())
        remove_empty_directory_now(temporaries.directory);
}

}  // namespace

void arm_media_temporaries(const fs::path &media_dir, bool created)
{
    std::string directory = media_dir.string();
    while (directory.size() > 1 && (directory.back() == '/' || directory.back() == '\\'))
        directory.pop_back();
    size_t length = std::min(directory.size(), kDirectoryMax - 1);
    std::memcpy(temporaries.directory, directory.data(), length);
    temporaries.directory[length] = '\0';
    temporaries.directory_length = length;
    temporaries.process = static_cast<unsigned long>(os_process_id());
    temporaries.made = 0;
    temporaries.created = created;
    temporaries.armed = true;
    add_interrupt_cleanup(remove_all_temporaries);
}

void remove_media_temporaries()
{
    remove_all_temporaries();
    disarm_media_temporaries();
}

void disarm_media_temporaries()
{
    if (!temporaries.armed.exchange(false))
        return;
    remove_interrupt_cleanup(remove_all_temporaries);
}

std::string create_media_temporary(std::string *path)
{
    if (temporaries.directory_length + 64 >= kDirectoryMax)
        return std::string("the path of the media directory is too long: ") + temporaries.directory;
    char name[kDirectoryMax + 64];
    temporary_path(temporaries.made++, name);
    if (int error = create_exclusive(name); error != 0)
        return std::string("cannot create a file in ") + temporaries.directory + ": " + std::strerror(error);
    *path = name;
    return "";
}

std::string copy_to_media_temporary(const fs::path &source, std::string *temporary)
{
    std::string why = create_media_temporary(temporary);
    if (!why.empty())
        return why;
    std::ifstream in(source, std::ios::binary);
    if (!in)
        return source.string() + ": " + std::strerror(errno);
    std::ofstream out(*temporary, std::ios::binary | std::ios::trunc);
    // On the heap, for the call: a thread-local array would be part of the
    // start-up image of every thread of the process, the compressor's too.
    std::vector<char> buffer(size_t(1) << 16);
    while (in && out) {
        in.read(buffer.data(), std::streamsize(buffer.size()));
        out.write(buffer.data(), in.gcount());
    }
    if (in.bad())
        return source.string() + ": read error";
    out.close();
    if (!out)
        return std::string(temporaries.directory) + ": " + std::strerror(errno);
    return "";
}

std::string write_media_temporary(const std::string &bytes, std::string *temporary)
{
    std::string why = create_media_temporary(temporary);
    if (!why.empty())
        return why;
    std::FILE *out = std::fopen(temporary->c_str(), "wb");
    if (!out)
        return std::string(temporaries.directory) + ": " + std::strerror(errno);
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() && std::fflush(out) == 0;
    int write_error = written ? 0 : errno;
    if (std::fclose(out) != 0 && written) {
        written = false;
        write_error = errno;
    }
    return written ? "" : std::string(temporaries.directory) + ": " + std::strerror(write_error);
}

std::string commit_media_temporary(std::string *path, const fs::path &destination)
{
    if (int error = rename_into_place(*path, destination.string(), true); error != 0)
        return destination.string() + ": " + os_error_text(error);
    path->clear();
    return "";
}

void discard_media_temporary(std::string *path)
{
    if (!path->empty())
        std::remove(path->c_str());
    path->clear();
}
