// kspack cab create (see cab.h): the entries inserted one after the other
// into a cabinet that CABOPEN creates under the name of a safe output, put
// in place once CABCLOSE has written its tables. A failure names the file
// it concerns with the system's reason where the system can tell.
#include <cerrno>
#include <string>
#include <vector>

#include "exports/cabinet_view.h"
#include "kspack16.h"
#include "tools/base/os.h"
#include "tools/base/report.h"
#include "tools/base/safe_output.h"
#include "tools/base/text.h"
#include "tools/cab/cab.h"

namespace {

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

// Reports a failure to write the cabinet, with the reason found by looking
// at its place again; 1.
int report_cabinet_write_error(const std::string &cabinet_path, int error)
{
    std::string reason = find_output_problem(cabinet_path, error);
    return report_error(cabinet_path, reason.empty() ? "write error" : reason);
}

// Reports a failed CABINSERTFILE: a file error is the entry's file, the
// cabinet's disk, or the slice; say which where the system can tell. 1.
int report_insert_failure(const std::string &cabinet_path, const EntrySpec &entry, uint16_t status, int error)
{
    std::string input_problem = status == KSPACK_CAB_FILE_ERROR ? find_input_problem(entry.path) : "";
    std::string output_problem =
        status == KSPACK_CAB_FILE_ERROR && error != 0 ? find_output_problem(cabinet_path, error) : "";
    if (!input_problem.empty())
        return report_error(entry.path, input_problem);
    if (!output_problem.empty())
        return report_error(cabinet_path, output_problem);
    std::string what = "inserting " + entry.path;
    if (entry.offset != -1)
        what += " at " + std::to_string(entry.offset) + " length " + std::to_string(entry.length);
    return report_cabinet_status("create", what + " as " + hex_id(entry.id), status);
}

// Inserts every entry; 0, or 1 when one failed (reported).
int insert_entries(CabinetHandle *cabinet, const CreateRequest &request)
{
    for (const EntrySpec &entry : request.entries) {
        // What the cabinet holds so far goes out before each insertion, so
        // that a full disk or device is named with its own error (after a
        // failed insertion the library's clean-up call leaves another one).
        int error = 0;
        if (!flush_cabinet(cabinet, &error))
            return report_cabinet_write_error(request.cabinet, error);
        errno = 0;
        uint16_t status = CABINSERTFILE(cabinet, entry.id, entry.path.c_str(), entry.offset, entry.length);
        if (status != KSPACK_CAB_OK)
            return report_insert_failure(request.cabinet, entry, status, errno);
    }
    return 0;
}

// Closes the cabinet; result, or 1 when the close fails after a run that
// went well (reported).
int close_cabinet(CabinetHandle *cabinet, const std::string &cabinet_path, int result)
{
    // The data written so far goes out first, so that a full disk is seen
    // with its own error rather than whatever the closing seek leaves.
    int flush_error = 0;
    if (result == 0)
        flush_cabinet(cabinet, &flush_error);
    errno = 0;
    uint16_t status = CABCLOSE(cabinet);
    if (result == 0 && status != KSPACK_CAB_OK)
        return report_cabinet_write_error(cabinet_path, flush_error != 0 ? flush_error : errno);
    return result;
}

}  // namespace

int run_create(const CreateRequest &request)
{
    const std::string &cabinet_path = request.cabinet;
    std::vector<FileId> entry_ids;
    if (!find_entry_ids(request.entries, &entry_ids))
        return 1;
    std::string problem = check_destination(cabinet_path, entry_ids, request.force);
    if (!problem.empty())
        return report_error(cabinet_path, problem);
    SafeOutput out;
    int error = 0;
    if (!reserve_safe_output(&out, cabinet_path, &error))
        return report_os_error(cabinet_path, error);
    CabinetHandle *cabinet = CABOPEN(out.temporary.c_str(), request.slots);
    if (cabinet == nullptr) {
        error = errno;
        discard_safe_output(&out);
        return report_error(cabinet_path, find_output_problem(cabinet_path, error));
    }
    if (int result = close_cabinet(cabinet, cabinet_path, insert_entries(cabinet, request)); result != 0) {
        discard_safe_output(&out);  // the cabinet that stood there, if any, stays as it was
        return result;
    }
    const FileAttributes attributes = attributes_for_new_file();
    if (!commit_safe_output(&out, &attributes, request.force, &error))
        return report_os_error(cabinet_path, error);
    return 0;
}
