// One-file setups on the writer's side (see single_file.h). The cabinet is
// written by the library's own cabinet calls into a temporary of the run
// and then copied behind the stub, its CRC-32 computed on the way; the
// header, written first as a placeholder, is filled in once the CRC-32 is
// known. Reading goes through boot/payload_format.h, the code the stub
// itself runs, over a host file.
#include "tools/media/single_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <vector>

#include "boot/setup_inf.h"
#include "kspack16.h"

namespace fs = std::filesystem;

namespace {

bool read_host_file(void *context, uint64_t offset, void *buffer, size_t size)
{
    auto *file = static_cast<std::ifstream *>(context);
    file->clear();
    file->seekg(std::streamoff(offset));
    file->read(static_cast<char *>(buffer), std::streamsize(size));
    return size_t(file->gcount()) == size;
}

// The file at path open for reading, and its size; false with *why set
// when it cannot be read.
bool open_for_reading(const fs::path &path, std::ifstream *file, uint64_t *size, std::string *why)
{
    std::error_code error;
    if (fs::is_directory(path, error)) {
        *why = "is a directory";
        return false;
    }
    file->open(path, std::ios::binary);
    if (!*file) {
        *why = std::strerror(errno);
        return false;
    }
    *size = fs::file_size(path, error);
    if (error)
        *why = error.message();
    return !error;
}

// Appends from's whole contents to to, folding them into *crc when it is given.
std::string append_file(std::ostream &to, const std::string &from, uint32_t *crc)
{
    std::ifstream in(from, std::ios::binary);
    if (!in)
        return from + ": " + std::strerror(errno);
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), std::streamsize(buffer.size()));
        size_t count = size_t(in.gcount());
        if (crc != nullptr)
            *crc = fold_payload_crc(*crc, reinterpret_cast<const uint8_t *>(buffer.data()), count);
        if (!to.write(buffer.data(), std::streamsize(count)))
            return std::strerror(errno);
    }
    return in.bad() ? from + ": " + std::strerror(errno) : "";
}

std::string build_cabinet(const std::string &setup_inf, const std::vector<PayloadFile> &files,
                          const std::string &cabinet)
{
    CabinetHandle *handle = CABOPEN(cabinet.c_str(), int16_t(files.size() + 1));
    if (handle == nullptr)
        return "cannot create the payload's cabinet " + cabinet;
    uint16_t status = CABINSERTFILE(handle, 0, setup_inf.c_str(), -1, 0);
    std::string failed = status != 0 ? "setup.inf" : "";
    for (size_t i = 0; i < files.size() && status == 0; ++i) {
        uint32_t id = payload_slot_id(uint32_t(i + 1), files[i].compressed);
        status = CABINSERTFILE(handle, id, files[i].stored.c_str(), -1, 0);
        failed = status != 0 ? files[i].name : "";
    }
    uint16_t closed = CABCLOSE(handle);
    if (status != 0)
        return "cannot put " + failed + " into the payload (cabinet status " + std::to_string(status) + ")";
    return closed == 0 ? "" : "cannot finish the payload's cabinet " + cabinet;
}

// Collects a slot's delivered bytes and compares them with a source file.
struct SlotSink {
    std::string *keep = nullptr;     // setup.inf: its bytes
    std::ifstream *source = nullptr; // the source file to compare with, or null
    bool differs = false;
    int64_t count = 0;
};

bool take_slot_bytes(const uint8_t *bytes, size_t count, void *context)
{
    auto *sink = static_cast<SlotSink *>(context);
    sink->count += int64_t(count);
    if (sink->keep != nullptr)
        sink->keep->append(reinterpret_cast<const char *>(bytes), count);
    if (sink->source != nullptr && !sink->differs) {
        char expected[4096];
        for (size_t done = 0; done < count && !sink->differs;) {
            size_t piece = std::min(count - done, sizeof expected);
            sink->source->read(expected, std::streamsize(piece));
            sink->differs = size_t(sink->source->gcount()) != piece || std::memcmp(expected, bytes + done, piece) != 0;
            done += piece;
        }
    }
    return true;
}

const char *describe_slot_result(SlotResult result)
{
    switch (result) {
    case SlotResult::ok: return "ok";
    case SlotResult::read_failed: return "could not be read";
    case SlotResult::write_failed: return "could not be taken";
    case SlotResult::damaged: return "does not expand (damaged compressed data)";
    }
    return "";
}

// The check of slot k >= 1, the file of line name.
SingleFileCheck check_slot(std::ifstream *file, const PayloadSlot &slot, const std::string &name,
                           const std::string &source_dir)
{
    SingleFileCheck check{name, (slot.id & kPayloadCompressedBit) ? "compressed" : "plain", -1, "ok"};
    if (std::string why = check_media_name(name); !why.empty()) {
        check.result = why;
        return check;
    }
    std::ifstream source;
    SlotSink sink;
    if (!source_dir.empty()) {
        source.open(fs::path(source_dir) / host_relative_path(name), std::ios::binary);
        if (!source)
            check.result = "missing from " + source_dir;
        sink.source = &source;
    }
    SlotResult result = deliver_payload_slot(read_host_file, file, slot, take_slot_bytes, &sink);
    check.size = result == SlotResult::ok ? sink.count : -1;
    if (result != SlotResult::ok)
        check.result = describe_slot_result(result);
    else if (check.result == "ok" && sink.source != nullptr && (sink.differs || source.peek() != EOF))
        check.result = "differs from " + (fs::path(source_dir) / host_relative_path(name)).string();
    return check;
}

// Slot 0 and the lines it holds, read as the bootstrapper reads them.
std::string read_payload_setup(std::ifstream *file, const PayloadSlot &slot, std::vector<std::string> *lines)
{
    std::string bytes;
    SlotSink sink;
    sink.keep = &bytes;
    if (deliver_payload_slot(read_host_file, file, slot, take_slot_bytes, &sink) != SlotResult::ok)
        return "setup.inf cannot be read from the payload";
    *lines = read_setup_lines(bytes);
    return "";
}

// A whole payload opened for reading: its place checked, its CRC-32 and its
// tables read. Returns "" or the problem (naming path).
struct OpenedSetup {
    std::ifstream file;
    PayloadPlace place;
    std::vector<PayloadSlot> slots;
};

std::string open_setup(const fs::path &path, OpenedSetup *opened)
{
    uint64_t size = 0;
    std::string why;
    if (!open_for_reading(path, &opened->file, &size, &why))
        return path.string() + ": " + why;
    std::ifstream *file = &opened->file;
    PayloadFault fault = find_payload(read_host_file, file, size, &opened->place);
    if (fault == PayloadFault::none)
        fault = check_payload_crc(read_host_file, file, opened->place);
    uint32_t count = 0;
    if (fault == PayloadFault::none)
        fault = read_payload_slot_count(read_host_file, file, opened->place, &count);
    opened->slots.resize(count);
    if (fault == PayloadFault::none)
        fault = read_payload_slots(read_host_file, file, opened->place, opened->slots.data(), count);
    return fault == PayloadFault::none ? "" : path.string() + " " + describe_payload_fault(fault);
}

// Copies length bytes at offset of from into a new file at path.
std::string copy_range(std::ifstream *from, uint64_t offset, uint64_t length, const fs::path &path)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return path.string() + ": " + std::strerror(errno);
    std::vector<uint8_t> buffer(1 << 16);
    for (uint64_t done = 0; done < length;) {
        size_t piece = size_t(std::min<uint64_t>(buffer.size(), length - done));
        if (!read_host_file(from, offset + done, buffer.data(), piece))
            return "cannot read the setup";
        if (!out.write(reinterpret_cast<const char *>(buffer.data()), std::streamsize(piece)))
            return path.string() + ": " + std::strerror(errno);
        done += piece;
    }
    out.close();
    return out ? "" : path.string() + ": " + std::strerror(errno);
}

}  // namespace

std::string read_single_file_lines(const fs::path &path, std::vector<std::string> *lines)
{
    OpenedSetup opened;
    std::string why = open_setup(path, &opened);
    return why.empty() ? read_payload_setup(&opened.file, opened.slots[0], lines) : why;
}

std::string replace_single_file_installer(const fs::path &path, const fs::path &installer, const fs::path &work,
                                          const fs::path &output)
{
    OpenedSetup opened;
    std::vector<std::string> lines;
    std::string why = open_setup(path, &opened);
    if (why.empty())
        why = read_payload_setup(&opened.file, opened.slots[0], &lines);
    if (why.empty() && opened.slots.size() < 2)
        why = path.string() + " lists no installer";
    std::vector<PayloadFile> files;
    for (size_t k = 0; k < opened.slots.size() && why.empty(); ++k) {
        fs::path stored = work / ("slot" + std::to_string(k));
        why = copy_range(&opened.file, opened.slots[k].offset, opened.slots[k].size, stored);
        if (k > 0)
            files.push_back({lines[kSetupHeaderLines + k - 1], stored.string(),
                             (opened.slots[k].id & kPayloadCompressedBit) != 0});
    }
    if (why.empty())
        why = copy_range(&opened.file, 0, opened.place.image_end, work / "stub.exe");
    if (!why.empty())
        return why;
    files.back() = {files.back().name, installer.string(), false};
    std::ofstream(work / "cabinet").close();
    std::ofstream(output).close();
    return write_single_file(work / "stub.exe", (work / "slot0").string(), files, (work / "cabinet").string(),
                             output.string());
}

std::string check_stub(const fs::path &stub)
{
    uint64_t size = 0;
    std::string why;
    std::ifstream file;
    if (!open_for_reading(stub, &file, &size, &why))
        return stub.string() + ": " + why;
    PayloadPlace place;
    PayloadFault fault = locate_overlay(read_host_file, &file, size, &place);
    if (fault != PayloadFault::none)
        return stub.string() + " " + describe_payload_fault(fault);
    if (place.image_end != size)
        return stub.string() + " carries something after its program image (a payload or a signature); "
                               "it cannot be the stub";
    return "";
}

PayloadFault inspect_single_file(const fs::path &path)
{
    uint64_t size = 0;
    std::string why;
    std::ifstream file;
    if (!open_for_reading(path, &file, &size, &why))
        return PayloadFault::read_failed;
    PayloadPlace place;
    return find_payload(read_host_file, &file, size, &place);
}

std::string write_single_file(const fs::path &stub, const std::string &setup_inf, const std::vector<PayloadFile> &files,
                              const std::string &cabinet, const std::string &output)
{
    std::string why = build_cabinet(setup_inf, files, cabinet);
    if (!why.empty())
        return why;
    std::error_code error;
    uint64_t cabinet_size = fs::file_size(cabinet, error);
    if (error || cabinet_size > kPayloadCabinetLimit)
        return error ? cabinet + ": " + error.message() : "the payload would exceed 2 GiB";
    std::fstream out(output, std::ios::in | std::ios::out | std::ios::binary);
    if (!out)
        return output + ": " + std::strerror(errno);
    why = append_file(out, stub.string(), nullptr);
    std::streamoff header_at = out.tellp();
    uint8_t header[kPayloadHeaderSize] = {};
    if (why.empty() && !out.write(reinterpret_cast<const char *>(header), sizeof header))
        why = std::strerror(errno);
    uint32_t crc = 0xFFFFFFFFu;
    if (why.empty())
        why = append_file(out, cabinet, &crc);
    encode_payload_header(header, uint32_t(cabinet_size), crc ^ 0xFFFFFFFFu);
    if (why.empty() && !(out.seekp(header_at) && out.write(reinterpret_cast<const char *>(header), sizeof header)))
        why = std::strerror(errno);
    out.close();
    if (!out && why.empty())
        why = std::strerror(errno);
    return why.empty() ? "" : "writing " + output + ": " + why;
}

std::vector<std::string> verify_single_file(const fs::path &path, const std::string &source_dir,
                                            std::vector<SingleFileCheck> *checks)
{
    checks->clear();
    OpenedSetup opened;
    if (std::string why = open_setup(path, &opened); !why.empty())
        return {why};
    std::vector<PayloadSlot> &slots = opened.slots;
    uint32_t count = uint32_t(slots.size());
    std::vector<std::string> lines, problems;
    if (std::string why = read_payload_setup(&opened.file, slots[0], &lines); !why.empty())
        return {why};
    if (lines.size() != size_t(kSetupHeaderLines) + count - 1)
        return {"setup.inf in the payload has " + std::to_string(lines.size()) + " lines for " +
                std::to_string(count - 1) + " files; it needs three header lines and one line per file"};
    checks->push_back({"setup.inf", "plain", int64_t(slots[0].size), "ok"});
    for (uint32_t k = 1; k < count; ++k) {
        const std::string &name = lines[kSetupHeaderLines + k - 1];
        checks->push_back(check_slot(&opened.file, slots[k], name, source_dir));
        if (checks->back().result != "ok")
            problems.push_back("setup.inf line " + std::to_string(kSetupHeaderLines + k) + " \"" + name +
                               "\": " + checks->back().result);
    }
    return problems;
}
