// kspack cab list and kspack cab extract (see cab.h): the slots of a
// cabinet as a table or as JSON, and an entry copied out to a file (through
// CABREADFILE into a safe output) or to standard output (through the
// library's cabinet view).
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "exports/cabinet_view.h"
#include "kspack16.h"
#include "tools/base/os.h"
#include "tools/base/report.h"
#include "tools/base/safe_output.h"
#include "tools/base/text.h"
#include "tools/cab/cab.h"
#include "tools/commands.h"

namespace {

const char *const kCannotOpen = ": missing, unreadable, or not a cabinet (damaged header or tables)";

void print_table(const std::vector<CabinetSlot> &slots)
{
    std::printf("%5s  %-10s  %10s  %10s\n", "slot", "id", "size", "offset");
    for (size_t i = 0; i < slots.size(); ++i) {
        const CabinetSlot &slot = slots[i];
        std::string offset = slot.offset < 0 ? "-" : std::to_string(slot.offset);
        std::string state = slot.state == CabinetSlotState::entry ? ""
                                                                  : std::string("  ") + cabinet_slot_state_name(slot.state);
        std::printf("%5d  %-10s  %10lu  %10s%s\n", int(i), hex_id(slot.id).c_str(),
                    static_cast<unsigned long>(slot.size), offset.c_str(), state.c_str());
    }
}

// {"cabinet": PATH, "slots": N, "entries": [{"slot": I, "id": ID, "size":
// SIZE, "offset": OFFSET or null, "state": "entry"|"empty"|"damaged"}, ...]}
// with one object per slot, numbers in decimal.
void print_json(const std::vector<CabinetSlot> &slots, const std::string &cabinet_path)
{
    std::printf("{\"cabinet\": %s, \"slots\": %d, \"entries\": [", json_string(cabinet_path).c_str(),
                int(slots.size()));
    for (size_t i = 0; i < slots.size(); ++i) {
        const CabinetSlot &slot = slots[i];
        std::string offset = slot.offset < 0 ? "null" : std::to_string(slot.offset);
        std::printf("%s\n  {\"slot\": %d, \"id\": %lu, \"size\": %lu, \"offset\": %s, \"state\": \"%s\"}",
                    i == 0 ? "" : ",", int(i), static_cast<unsigned long>(slot.id),
                    static_cast<unsigned long>(slot.size), offset.c_str(), cabinet_slot_state_name(slot.state));
    }
    std::printf("%s]}\n", slots.empty() ? "" : "\n");
}

bool write_to_stdout(const uint8_t *bytes, size_t count, void *)
{
    return std::fwrite(bytes, 1, count, stdout) == count;
}

// Copies the entry carrying id to standard output; a KSPACK_CAB_* status.
uint16_t copy_entry_to_stdout(CabinetHandle *cabinet, uint32_t id)
{
    os_set_binary(stdout);
    uint16_t status = copy_cabinet_entry(cabinet, id, write_to_stdout, nullptr);
    if (status != KSPACK_CAB_OK)
        return status;
    return std::fflush(stdout) == 0 ? KSPACK_CAB_OK : KSPACK_CAB_FILE_ERROR;
}

// Copies the file at path into stream; false with *error set on failure.
bool copy_file_into(const std::string &path, FILE *stream, int *error)
{
    FILE *in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        *error = errno;
        return false;
    }
    std::vector<char> buffer(kCabinetCopyBufferSize);
    size_t got;
    bool copied = true;
    while (copied && (got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0)
        copied = std::fwrite(buffer.data(), 1, got, stream) == got;
    if (std::ferror(in) || !copied) {
        *error = errno;
        copied = false;
    }
    std::fclose(in);
    return copied;
}

// Makes the safe output for the entry: appending starts it as a copy of the
// destination, whose attributes the result then keeps (*attributes).
// False with *error set when it cannot be made.
bool prepare_entry_output(SafeOutput *out, const std::string &destination, bool append, FileAttributes *attributes,
                          int *error)
{
    const bool existing = std::filesystem::exists(std::filesystem::symlink_status(destination));
    bool ready = append && existing ? open_safe_output(out, destination, error)
                                    : reserve_safe_output(out, destination, error);
    if (!ready || out->stream == nullptr)
        return ready;
    if (!out->direct) {
        FILE *old = std::fopen(destination.c_str(), "rb");
        if (old != nullptr) {
            *attributes = attributes_of_stream(old);
            std::fclose(old);
        }
        ready = copy_file_into(destination, out->stream, error);
    }
    if (std::fclose(out->stream) != 0 && ready) {
        *error = errno;
        ready = false;
    }
    out->stream = nullptr;
    return ready;
}

// Copies the entry into destination through a safe output; the exit status.
int extract_to_file(CabinetHandle *cabinet, uint32_t id, const std::string &destination, bool append)
{
    SafeOutput out;
    FileAttributes attributes = attributes_for_new_file();
    int error = 0;
    if (!prepare_entry_output(&out, destination, append, &attributes, &error)) {
        CABCLOSE(cabinet);
        discard_safe_output(&out);
        return report_os_error(destination, error);
    }
    uint16_t status = CABREADFILE(cabinet, id, out.temporary.c_str(), append || out.direct ? 1 : 0);
    error = errno;
    CABCLOSE(cabinet);
    if (status != KSPACK_CAB_OK) {
        discard_safe_output(&out);
        std::string what = "reading " + hex_id(id) + " into " + destination;
        if (status == KSPACK_CAB_FILE_ERROR) {
            std::string reason = find_output_problem(destination, error);
            if (!reason.empty())
                what += " (" + reason + ")";
        }
        return report_cabinet_status("extract", what, status);
    }
    if (!commit_safe_output(&out, &attributes, true, &error))
        return report_os_error(destination, error);
    return 0;
}

}  // namespace

int run_list(const std::string &cabinet_path, bool json)
{
    CabinetHandle *cabinet = CABOPEN(cabinet_path.c_str(), 0);
    if (cabinet == nullptr)
        return report_failure("cab list: cannot open " + cabinet_path + kCannotOpen);
    std::vector<CabinetSlot> slots = list_cabinet_slots(cabinet);
    CABCLOSE(cabinet);
    if (json)
        print_json(slots, cabinet_path);
    else
        print_table(slots);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0
                                                            : report_failure("cab list: standard output: write error");
}

int run_extract(const std::string &cabinet_path, const std::string &id_text, const std::string &destination,
                bool append, bool force)
{
    uint64_t id;
    if (!parse_number(id_text, 0xFFFFFFFF, &id)) {
        report_failure("cab extract: ID must be a number from 0 to 0xffffffff, not \"" + id_text + "\"");
        return kExitUsage;
    }
    FileId cabinet_id;
    int error = 0;
    if (!file_id_of_path(cabinet_path, &cabinet_id, &error))
        return report_os_error(cabinet_path, error);
    const bool to_stdout = destination == "-";
    if (!to_stdout) {
        // Appending adds to what stands there, so it does not need -f.
        std::string problem = check_destination(destination, {&cabinet_id, 1}, force || append);
        if (!problem.empty())
            return report_error(destination, problem);
    }
    CabinetHandle *cabinet = CABOPEN(cabinet_path.c_str(), 0);
    if (cabinet == nullptr)
        return report_failure("cab extract: cannot open " + cabinet_path + kCannotOpen);
    if (!to_stdout)
        return extract_to_file(cabinet, uint32_t(id), destination, append);
    uint16_t status = copy_entry_to_stdout(cabinet, uint32_t(id));
    CABCLOSE(cabinet);
    if (status != KSPACK_CAB_OK)
        return report_cabinet_status("extract", "reading " + hex_id(uint32_t(id)) + " into standard output", status);
    return 0;
}
