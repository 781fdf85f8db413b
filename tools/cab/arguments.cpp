// The command line of kspack cab (see cab.h): the three subcommands, and
// the checks of create's arguments that make a usage error.
#include <string>
#include <unordered_map>
#include <vector>

#include "exports/cabinet_view.h"
#include "tools/base/report.h"
#include "tools/base/text.h"
#include "tools/cab/cab.h"
#include "tools/commands.h"

namespace {

// Declares the options of the three cab subcommands and hands the parsed values to the functions
// that do the work. The subcommands fill one shared CabArguments, and the callback of the chosen
// one stores its result in command_status. List and extract pass their arguments straight on,
// while create first turns SLOTS and ENTRIES from text into a CreateRequest. A malformed number, a
// repeated identifier or too many entries therefore ends as a usage error before run_create is
// called.
struct CabArguments {
    std::string cabinet, slots, id, destination;
    std::vector<std::string> entries;
    bool append = false;
    bool json = false;
    bool force = false;
};

// Splits "ID=FILE" or "ID=FILE@OFFSET:LENGTH"; false when it does not parse.
bool parse_entry(const std::string &text, EntrySpec *entry)
{
    // The first equals sign ends the identifier, so the path may contain others.
    size_t equals = text.find('=');
    uint64_t id;
    if (equals == std::string::npos || !parse_number(text.substr(0, equals), 0xFFFFFFFE, &id))
        return false;
    entry->id = uint32_t(id);
    entry->path = text.substr(equals + 1);
    // An offset of -1 marks the whole file; parsed offsets are never negative, so the two cannot
    // be confused.
    entry->offset = -1;
    entry->length = 0;
    // The last @ is the candidate, so "7=a@b@16:32" gives path a@b, offset 16 and length 32.
    size_t at = entry->path.rfind('@');
    if (at != std::string::npos) {
        std::string slice = entry->path.substr(at + 1);
        size_t colon = slice.find(':');
        uint64_t offset, length;
        // Text after the @ that is not two numbers stays part of the path: "7=me@home" names the
        // file me@home. The INT32_MAX limit keeps both casts below exact.
        if (colon != std::string::npos && parse_number(slice.substr(0, colon), INT32_MAX, &offset) &&
            parse_number(slice.substr(colon + 1), INT32_MAX, &length)) {
            entry->offset = int32_t(offset);
            entry->length = int32_t(length);
            entry->path.resize(at);
        }
    }
    // Checked after the slice is cut off, so "7=@0:4" is refused as well as "7=".
    return !entry->path.empty();
}

// The entries of create; false (reported) when one does not parse or an
// identifier comes twice.
bool parse_entries(const std::vector<std::string> &texts, std::vector<EntrySpec> *entries)
{
    for (const std::string &text : texts) {
        EntrySpec entry;
        if (!parse_entry(text, &entry)) {
            report_failure("cab create: \"" + text + "\" is not ID=FILE or ID=FILE@OFFSET:LENGTH (ID 0 to 0xfffffffe)");
            return false;
        }
        entries->push_back(entry);
    }
    // Built only once the list is complete: the map keeps pointers into the vector, and a later
    // push_back could move its elements.
    std::unordered_map<uint32_t, const EntrySpec *> first_of_id;
    for (const EntrySpec &entry : *entries) {
        // On a repeated identifier emplace keeps the earlier entry, which lets the message name
        // both paths.
        auto [first, added] = first_of_id.emplace(entry.id, &entry);
        if (!added) {
            report_failure("cab create: identifier " + hex_id(entry.id) + " is given twice (for " +
                           first->second->path + " and " + entry.path + "); a lookup would only ever find the first");
            return false;
        }
    }
    return true;
}

int create_cabinet(const CabArguments &args)
{
    uint64_t slots;
    // Zero passes parse_number, which has only an upper limit, so it is refused separately.
    if (!parse_number(args.slots, kMaxCabinetSlots, &slots) || slots == 0) {
        report_failure("cab create: SLOTS must be a number from 1 to 8191, not \"" + args.slots + "\"");
        return kExitUsage;
    }
    CreateRequest request{args.cabinet, int16_t(slots), {}, args.force};
    if (!parse_entries(args.entries, &request.entries))
        return kExitUsage;
    // Filling every slot is allowed; only more entries than slots is an error.
    if (request.entries.size() > slots) {
        report_failure("cab create: " + std::to_string(request.entries.size()) + " entries do not fit in " +
                       std::to_string(slots) + " slots");
        return kExitUsage;
    }
    return run_create(request);
}

}  // namespace

// Prints, for example, "kspack: cab list: a.cab: 2: " followed by the status text, and returns 1
// for use as the exit status.
int report_cabinet_status(const std::string &operation, const std::string &what, uint16_t status)
{
    return report_failure("cab " + operation + ": " + what + ": " + std::to_string(status) + ": " +
                          cabinet_status_text(status));
}

void add_cab_command(CLI::App &app)
{
    // Static because the options keep references to these fields and the callbacks read them
    // during parsing, after this function has returned.
    static CabArguments args;
    CLI::App *cab = app.add_subcommand("cab", "Build, list and extract cabinets");
    // Exactly one subcommand must be given, so sharing the cabinet and force fields between them
    // causes no clash.
    cab->require_subcommand(1);

    CLI::App *create = cab->add_subcommand("create", "Create CABINET with SLOTS slots and insert entries");
    create->add_option("CABINET", args.cabinet, "Cabinet file to create (an existing one only with -f)")->required();
    create->add_flag("-f,--force", args.force, "Replace an existing CABINET (once the new one is complete)");
    create->add_option("SLOTS", args.slots, "Number of slots, 1 to 8191")->required();
    // Not marked as required, so a cabinet can be requested with no entries at all.
    create->add_option("ENTRIES", args.entries,
                       "ID=FILE (whole file) or ID=FILE@OFFSET:LENGTH (a slice); "
                       "numbers in decimal or 0x hex");
    create->callback([] { command_status = create_cabinet(args); });

    CLI::App *list = cab->add_subcommand("list", "List the slots of CABINET");
    list->add_option("CABINET", args.cabinet, "Cabinet file to read")->required();
    list->add_flag("--json", args.json, "Print the slots as one JSON object");
    list->callback([] { command_status = run_list(args.cabinet, args.json); });

    CLI::App *extract = cab->add_subcommand("extract", "Copy the first entry with ID out of CABINET");
    extract->add_option("CABINET", args.cabinet, "Cabinet file to read")->required();
    // Kept as text here; run_extract receives the identifier unparsed.
    extract->add_option("ID", args.id, "Identifier, decimal or 0x hex")->required();
    extract->add_option("DESTINATION", args.destination, "File to write; - for standard output")->required();
    extract->add_flag("--append", args.append, "Append to DESTINATION instead of replacing it");
    extract->add_flag("-f,--force", args.force, "Replace an existing DESTINATION");
    extract->callback([] {
        command_status = run_extract(args.cabinet, args.id, args.destination, args.append, args.force);
    });
}
