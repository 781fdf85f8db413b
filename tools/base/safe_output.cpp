// Safe outputs (see safe_output.h): temporary files beside the destination,
// entered in the interrupt registry (interrupts.h) while they exist, and a
// rename on success.
#include "tools/base/safe_output.h"

#include <cerrno>
#include <filesystem>

#include "tools/base/interrupts.h"
#include "tools/base/os.h"

namespace fs = std::filesystem;

namespace {

std::string directory_of(const std::string &path)
{
    fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// ".NAME.kspack-" in the destination's directory; long names are cut so
// that the temporary name stays within the usual 255-byte limit.
std::string temporary_prefix(const std::string &destination)
{
    std::string base = fs::path(destination).filename().string();
    if (base.size() > 100)
        base.resize(100);
    fs::path prefix = fs::path(directory_of(destination)) / ("." + base + ".kspack-");
    return prefix.string();
}

// Holds off the interrupt signals while a temporary file is created and
// entered in the registry, so that none is ever left outside it.
struct InterruptsHeld {
    InterruptsHeld() { hold_interrupts(); }
    ~InterruptsHeld() { release_interrupts(); }
};

// Creates the temporary file and enters it in the registry; the stream on
// it when want_stream (unbuffered), else the file is closed again. False
// with *error when it cannot be created; nothing is left behind then.
bool create_temporary(SafeOutput *out, const std::string &destination, bool want_stream, int *error)
{
    std::string name;
    [[maybe_unused]] InterruptsHeld held;
    int fd = create_temporary_file(temporary_prefix(destination), &name, error);
    if (fd < 0)
        return false;
    FILE *stream = want_stream ? open_descriptor_stream(fd) : nullptr;
    if (want_stream && stream == nullptr)
        *error = errno != 0 ? errno : ENOMEM;
    // The commands hand over whole blocks (tens of kilobytes): each goes to
    // the file in one write, without a copy through the stream's buffer.
    if (stream != nullptr)
        std::setvbuf(stream, nullptr, _IONBF, 0);
    int slot = stream != nullptr || !want_stream ? register_for_cleanup(name, error) : -1;
    if (slot < 0 || !want_stream) {
        // Failed, or the caller wants only the name: close what is open.
        if (stream != nullptr)
            std::fclose(stream);
        else
            close_descriptor(fd);
    }
    if (slot < 0) {
        remove_file(name);
        return false;
    }
    out->destination = destination;
    out->temporary = name;
    out->stream = stream;
    out->direct = false;
    out->cleanup_slot = slot;
    return true;
}

bool is_device(const std::string &path)
{
    PathKind kind = kind_of_path(path);
    return kind == PathKind::device || kind == PathKind::block_device;
}

// Flushes and closes out->stream; false with *error on a failure (a full
// disk found by the last flush), the output then discarded.
bool close_output_stream(SafeOutput *out, int *error)
{
    FILE *stream = out->stream;
    out->stream = nullptr;
    errno = 0;
    bool failed = std::fflush(stream) != 0 || std::ferror(stream);
    int flush_error = errno;
    if (std::fclose(stream) != 0 && !failed) {
        failed = true;
        flush_error = errno;
    }
    if (!failed)
        return true;
    *error = flush_error != 0 ? flush_error : EIO;
    discard_safe_output(out);
    return false;
}

void forget_output(SafeOutput *out)
{
    unregister_for_cleanup(out->cleanup_slot);
    out->cleanup_slot = -1;
    out->temporary.clear();
    out->destination.clear();
    out->direct = false;
}

}  // namespace

std::string check_destination(const std::string &destination, std::span<const FileId> sources, bool force)
{
    if (!something_at(destination))
        return "";
    FileId id;
    int error;
    if (file_id_of_path(destination, &id, &error)) {
        for (const FileId &source : sources) {
            if (same_file_id(id, source))
                return "is the input file itself; not overwritten";
        }
    }
    switch (kind_of_path(destination)) {
    case PathKind::directory: return "is a directory";
    case PathKind::device: return "";
    case PathKind::block_device: return force ? "" : "is a block device; not overwritten (-f writes to it)";
    default: return force ? "" : "already exists; not overwritten (-f replaces it)";
    }
}

SafeOutput::~SafeOutput()
{
    discard_safe_output(this);
}

bool open_safe_output(SafeOutput *out, const std::string &destination, int *error)
{
    discard_safe_output(out);
    if (!is_device(destination))
        return create_temporary(out, destination, true, error);
    FILE *stream = std::fopen(destination.c_str(), "wb");
    if (stream == nullptr) {
        *error = errno;
        return false;
    }
    out->destination = destination;
    out->temporary = destination;
    out->stream = stream;
    out->direct = true;
    return true;
}

bool reserve_safe_output(SafeOutput *out, const std::string &destination, int *error)
{
    discard_safe_output(out);
    if (!is_device(destination))
        return create_temporary(out, destination, false, error);
    out->destination = destination;
    out->temporary = destination;
    out->direct = true;
    return true;
}

bool commit_safe_output(SafeOutput *out, const FileAttributes *attributes, bool replace, int *error)
{
    if (out->stream != nullptr && !close_output_stream(out, error))
        return false;
    if (out->direct) {
        forget_output(out);
        return true;
    }
    if (out->temporary.empty()) {
        *error = EINVAL;
        return false;
    }
    // Failures to set the attributes are not failures of the output (some
    // file systems keep no modes or times); the data are what matters.
    if (attributes != nullptr)
        apply_attributes(out->temporary, *attributes);
    if (int rename_error = rename_into_place(out->temporary, out->destination, replace); rename_error != 0) {
        *error = rename_error;
        discard_safe_output(out);
        return false;
    }
    forget_output(out);
    return true;
}

void discard_safe_output(SafeOutput *out)
{
    if (out->stream != nullptr) {
        std::fclose(out->stream);
        out->stream = nullptr;
    }
    if (!out->direct && !out->temporary.empty())
        remove_file(out->temporary);
    forget_output(out);
}
