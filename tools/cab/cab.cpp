// kspack cab: build, list and extract cabinets by hand.
//
//   kspack cab create CABINET SLOTS [ID=FILE[@OFFSET:LENGTH]]...
//   kspack cab list [--json] CABINET
//   kspack cab extract CABINET ID DESTINATION|- [--append]
//
// Identifiers, offsets and lengths are decimal or 0x hex. An entry's file
// name is split from its slice at the last "@" only when what follows it
// reads as OFFSET:LENGTH, so names containing "@" still work. Identifiers
// must differ: a lookup finds only the first slot that carries one.
//
// create and extract write through safe outputs (tools/safe_output.h): the
// cabinet or the entry is written to a temporary file beside its
// destination and renamed into place only once complete, so a failure or an
// interrupt leaves the destination as it was and removes only the
// temporary file of this run. An existing destination is refused unless -f
// (for extract --append it is the point: the temporary file then starts as
// a copy of it), and so is a destination that is one of the command's own
// input files, by whatever path. list, and extract to standard output
// ("-"), read the handle's tables through the library's internal header;
// the rest goes through the exports.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "exports/cabinet.h"
#include "kspack16.h"
#include "tools/commands.h"
#include "tools/base/os.h"
#include "tools/base/report.h"
#include "tools/base/safe_output.h"
#include "tools/base/text.h"

namespace {

const char *cabinet_status_message(uint16_t status)
{
    switch (status) {
    case KSPACK_CAB_OK: return "success";
    case KSPACK_CAB_WRONG_MODE: return "wrong mode for this cabinet";
    case KSPACK_CAB_FILE_ERROR: return "a file operation failed";
    case KSPACK_CAB_FULL: return "no free slot left";
    case KSPACK_CAB_NO_MEMORY: return "no memory for the copy buffer";
    case KSPACK_CAB_NOT_FOUND: return "no slot carries the identifier";
    default: return "unknown status";
    }
}

// Prints "kspack: cab OPERATION: WHAT: STATUS: MEANING" and returns 1.
int report_cabinet_status(const std::string &operation, const std::string &what, uint16_t status)
{
    return report_failure("cab " + operation + ": " + what + ": " + std::to_string(status) + ": " +
                          cabinet_status_message(status));
}

struct EntrySpec {
    uint32_t id;
    std::string path;
    int32_t offset;  // -1: the whole file
    int32_t length;
};

// Splits "ID=FILE" or "ID=FILE@OFFSET:LENGTH"; false when it does not parse.
bool parse_entry(const std::string &text, EntrySpec *entry)
{
    size_t equals = text.find('=');
    uint64_t id;
    if (equals == std::string::npos || !parse_number(text.substr(0, equals), 0xFFFFFFFE, &id))
        return false;
    entry->id = uint32_t(id);
    entry->path = text.substr(equals + 1);
    entry->offset = -1;
    entry->length = 0;
    size_t at = entry->path.rfind('@');
    if (at != std::string::npos) {
        std::string slice = entry->path.substr(at + 1);
        size_t colon = slice.find(':');
        uint64_t offset, length;
        if (colon != std::string::npos && parse_number(slice.substr(0, colon), INT32_MAX, &offset) &&
            parse_number(slice.substr(colon + 1), INT32_MAX, &length)) {
            entry->offset = int32_t(offset);
            entry->length = int32_t(length);
            entry->path.resize(at);
        }
    }
    return !entry->path.empty();
}

// The identities of the entries' files, in *ids; false (reported) when one
// of them cannot be found.
bool find_entry_ids(const std::vector<EntrySpec> &entries, std::vector<FileId> *ids)
{
    for (const EntrySpec &entry : entries) {
        FileId id;
        int error = 0;
        if (!file_id_of_path(entry.path, &id, &error)) {
            report_os_error(entry.path, error);
            return false;
        }
        ids->push_back(id);
    }
    return true;
}

int run_create(const std::string &cabinet_path, const std::string &slots_text,
               const std::vector<std::string> &entry_texts, bool force)
{
    uint64_t slots;
    if (!parse_number(slots_text, kMaxCabinetSlots, &slots) || slots == 0) {
        report_failure("cab create: SLOTS must be a number from 1 to 8191, not \"" + slots_text + "\"");
        return kExitUsage;
    }
    std::vector<EntrySpec> entries;
    for (const std::string &text : entry_texts) {
        EntrySpec entry;
        if (!parse_entry(text, &entry)) {
            report_failure("cab create: \"" + text +
                           "\" is not ID=FILE or ID=FILE@OFFSET:LENGTH (ID 0 to 0xfffffffe)");
            return kExitUsage;
        }
        entries.push_back(entry);
    }
    std::unordered_map<uint32_t, const EntrySpec *> first_of_id;
    for (const EntrySpec &entry : entries) {
        auto [first, added] = first_of_id.emplace(entry.id, &entry);
        if (!added) {
            report_failure("cab create: identifier " + hex_id(entry.id) + " is given twice (for " +
                           first->second->path + " and " + entry.path +
                           "); a lookup would only ever find the first");
            return kExitUsage;
        }
    }
    if (entries.size() > slots) {
        report_failure("cab create: " + std::to_string(entries.size()) + " entries do not fit in " +
                       std::to_string(slots) + " slots");
        return kExitUsage;
    }
    std::vector<FileId> entry_ids;
    if (!find_entry_ids(entries, &entry_ids))
        return 1;
    std::string problem = check_destination(cabinet_path, entry_ids, force);
    if (!problem.empty())
        return report_error(cabinet_path, problem);
    SafeOutput out;
    int error = 0;
    if (!reserve_safe_output(&out, cabinet_path, &error))
        return report_os_error(cabinet_path, error);

    CabinetHandle *cabinet = CABOPEN(out.temporary.c_str(), int16_t(slots));
    if (cabinet == nullptr) {
        error = errno;
        discard_safe_output(&out);
        return report_error(cabinet_path, find_output_problem(cabinet_path, error));
    }
    int result = 0;
    for (const EntrySpec &entry : entries) {
        // What the cabinet holds so far goes out before each insertion, so
        // that a full disk or device is named with its own error (after a
        // failed insertion the library's clean-up call leaves another one).
        errno = 0;
        if (std::fflush(cabinet->file) != 0) {
            error = errno;
            std::string reason = find_output_problem(cabinet_path, error);
            result = report_error(cabinet_path, reason.empty() ? "write error" : reason);
            break;
        }
        errno = 0;
        uint16_t status = CABINSERTFILE(cabinet, entry.id, entry.path.c_str(), entry.offset, entry.length);
        if (status != KSPACK_CAB_OK) {
            // A file error is the entry's file, the cabinet's disk, or the
            // slice: say which where the system can tell.
            error = errno;
            std::string input_problem = status == KSPACK_CAB_FILE_ERROR ? find_input_problem(entry.path) : "";
            std::string output_problem =
                status == KSPACK_CAB_FILE_ERROR && error != 0 ? find_output_problem(cabinet_path, error) : "";
            if (!input_problem.empty()) {
                result = report_error(entry.path, input_problem);
                break;
            }
            if (!output_problem.empty()) {
                result = report_error(cabinet_path, output_problem);
                break;
            }
            std::string what = "inserting " + entry.path;
            if (entry.offset != -1)
                what += " at " + std::to_string(entry.offset) + " length " + std::to_string(entry.length);
            result = report_cabinet_status("create", what + " as " + hex_id(entry.id), status);
            break;
        }
    }
    // The data written so far goes out first, so that a full disk is seen
    // with its own error rather than whatever the closing seek leaves.
    errno = 0;
    int flush_error = result == 0 && std::fflush(cabinet->file) != 0 ? errno : 0;
    errno = 0;
    uint16_t status = CABCLOSE(cabinet);
    if (result == 0 && status != KSPACK_CAB_OK) {
        error = flush_error != 0 ? flush_error : errno;
        std::string reason = find_output_problem(cabinet_path, error);
        result = report_error(cabinet_path, reason.empty() ? "write error" : reason);
    }
    if (result != 0) {
        discard_safe_output(&out);  // the cabinet that stood there, if any, stays as it was
        return result;
    }
    const FileAttributes attributes = attributes_for_new_file();
    if (!commit_safe_output(&out, &attributes, force, &error))
        return report_os_error(cabinet_path, error);
    return 0;
}

// What a slot holds: "entry", "empty" (never filled) or "damaged" (its
// data cannot be reached; only in a damaged file).
const char *slot_state(const CabinetHandle *cabinet, int slot)
{
    if (cabinet->offsets[slot] < 0)
        return "damaged";
    if (cabinet->ids[slot] == kEmptySlotId && cabinet->sizes[slot] == 0)
        return "empty";
    return "entry";
}

void print_table(const CabinetHandle *cabinet)
{
    std::printf("%5s  %-10s  %10s  %10s\n", "slot", "id", "size", "offset");
    for (int i = 0; i < cabinet->slot_count; ++i) {
        const std::string state = slot_state(cabinet, i);
        std::string offset = cabinet->offsets[i] < 0 ? "-" : std::to_string(cabinet->offsets[i]);
        std::printf("%5d  %-10s  %10lu  %10s%s\n", i, hex_id(cabinet->ids[i]).c_str(),
                    static_cast<unsigned long>(cabinet->sizes[i]), offset.c_str(),
                    state == "entry" ? "" : ("  " + state).c_str());
    }
}

// {"cabinet": PATH, "slots": N, "entries": [{"slot": I, "id": ID, "size":
// SIZE, "offset": OFFSET or null, "state": "entry"|"empty"|"damaged"}, ...]}
// with one object per slot, numbers in decimal.
void print_json(const CabinetHandle *cabinet, const std::string &cabinet_path)
{
    std::printf("{\"cabinet\": %s, \"slots\": %d, \"entries\": [", json_string(cabinet_path).c_str(),
                int(cabinet->slot_count));
    for (int i = 0; i < cabinet->slot_count; ++i) {
        std::string offset = cabinet->offsets[i] < 0 ? "null" : std::to_string(cabinet->offsets[i]);
        std::printf("%s\n  {\"slot\": %d, \"id\": %lu, \"size\": %lu, \"offset\": %s, \"state\": \"%s\"}",
                    i == 0 ? "" : ",", i, static_cast<unsigned long>(cabinet->ids[i]),
                    static_cast<unsigned long>(cabinet->sizes[i]), offset.c_str(), slot_state(cabinet, i));
    }
    std::printf("%s]}\n", cabinet->slot_count > 0 ? "\n" : "");
}

int run_list(const std::string &cabinet_path, bool json)
{
    CabinetHandle *cabinet = CABOPEN(cabinet_path.c_str(), 0);
    if (cabinet == nullptr)
        return report_failure("cab list: cannot open " + cabinet_path +
                              ": missing, unreadable, or not a cabinet (damaged header or tables)");
    if (json)
        print_json(cabinet, cabinet_path);
    else
        print_table(cabinet);
    CABCLOSE(cabinet);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0
                                                            : report_failure("cab list: standard output: write error");
}

// Copies the first entry carrying id to standard output through the
// handle's offsets, as CABREADFILE would copy it into a file.
uint16_t copy_entry_to_stdout(CabinetHandle *cabinet, uint32_t id)
{
    int slot = 0;
    while (slot < cabinet->slot_count && cabinet->ids[slot] != id)
        ++slot;
    if (slot == cabinet->slot_count)
        return KSPACK_CAB_NOT_FOUND;
    if (cabinet->offsets[slot] < 0 || std::fseek(cabinet->file, cabinet->offsets[slot], SEEK_SET) != 0)
        return KSPACK_CAB_FILE_ERROR;
    os_set_binary(stdout);
    std::vector<char> buffer(kCabinetCopyBufferSize);
    for (uint32_t remaining = cabinet->sizes[slot]; remaining > 0;) {
        size_t wanted = remaining < buffer.size() ? remaining : buffer.size();
        size_t got = std::fread(buffer.data(), 1, wanted, cabinet->file);
        if (got == 0 || std::fwrite(buffer.data(), 1, got, stdout) != got)
            return KSPACK_CAB_FILE_ERROR;
        remaining -= uint32_t(got);
    }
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
    const bool existing = !to_stdout && std::filesystem::exists(std::filesystem::symlink_status(destination));
    if (!to_stdout) {
        // Appending adds to what stands there, so it does not need -f.
        std::string problem = check_destination(destination, {&cabinet_id, 1}, force || append);
        if (!problem.empty())
            return report_error(destination, problem);
    }
    CabinetHandle *cabinet = CABOPEN(cabinet_path.c_str(), 0);
    if (cabinet == nullptr)
        return report_failure("cab extract: cannot open " + cabinet_path +
                              ": missing, unreadable, or not a cabinet (damaged header or tables)");
    if (to_stdout) {
        uint16_t status = copy_entry_to_stdout(cabinet, uint32_t(id));
        CABCLOSE(cabinet);
        if (status != KSPACK_CAB_OK)
            return report_cabinet_status("extract", "reading " + hex_id(uint32_t(id)) + " into standard output",
                                         status);
        return 0;
    }

    // The entry goes into a temporary file; appending starts it as a copy of
    // the destination, and the result then keeps the destination's mode.
    SafeOutput out;
    FileAttributes attributes = attributes_for_new_file();
    bool ready = append && existing ? open_safe_output(&out, destination, &error)
                                    : reserve_safe_output(&out, destination, &error);
    if (ready && out.stream != nullptr) {
        if (!out.direct) {
            FILE *old = std::fopen(destination.c_str(), "rb");
            if (old != nullptr) {
                attributes = attributes_of_stream(old);
                std::fclose(old);
            }
            ready = copy_file_into(destination, out.stream, &error);
        }
        if (std::fclose(out.stream) != 0 && ready) {
            error = errno;
            ready = false;
        }
        out.stream = nullptr;
    }
    if (!ready) {
        CABCLOSE(cabinet);
        discard_safe_output(&out);
        return report_os_error(destination, error);
    }
    uint16_t status = CABREADFILE(cabinet, uint32_t(id), out.temporary.c_str(), append || out.direct ? 1 : 0);
    error = errno;
    CABCLOSE(cabinet);
    if (status != KSPACK_CAB_OK) {
        discard_safe_output(&out);
        std::string what = "reading " + hex_id(uint32_t(id)) + " into " + destination;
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

struct CabArguments {
    std::string cabinet, slots, id, destination;
    std::vector<std::string> entries;
    bool append = false;
    bool json = false;
    bool force = false;
};

}  // namespace

void add_cab_command(CLI::App &app)
{
    static CabArguments args;
    CLI::App *cab = app.add_subcommand("cab", "Build, list and extract cabinets");
    cab->require_subcommand(1);

    CLI::App *create = cab->add_subcommand("create", "Create CABINET with SLOTS slots and insert entries");
    create->add_option("CABINET", args.cabinet, "Cabinet file to create (an existing one only with -f)")->required();
    create->add_flag("-f,--force", args.force, "Replace an existing CABINET (once the new one is complete)");
    create->add_option("SLOTS", args.slots, "Number of slots, 1 to 8191")->required();
    create->add_option("ENTRIES", args.entries,
                       "ID=FILE (whole file) or ID=FILE@OFFSET:LENGTH (a slice); "
                       "numbers in decimal or 0x hex");
    create->callback([] { command_status = run_create(args.cabinet, args.slots, args.entries, args.force); });

    CLI::App *list = cab->add_subcommand("list", "List the slots of CABINET");
    list->add_option("CABINET", args.cabinet, "Cabinet file to read")->required();
    list->add_flag("--json", args.json, "Print the slots as one JSON object");
    list->callback([] { command_status = run_list(args.cabinet, args.json); });

    CLI::App *extract = cab->add_subcommand("extract", "Copy the first entry with ID out of CABINET");
    extract->add_option("CABINET", args.cabinet, "Cabinet file to read")->required();
    extract->add_option("ID", args.id, "Identifier, decimal or 0x hex")->required();
    extract->add_option("DESTINATION", args.destination, "File to write; - for standard output")->required();
    extract->add_flag("--append", args.append, "Append to DESTINATION instead of replacing it");
    extract->add_flag("-f,--force", args.force, "Replace an existing DESTINATION");
    extract->callback([] {
        command_status = run_extract(args.cabinet, args.id, args.destination, args.append, args.force);
    });
}
