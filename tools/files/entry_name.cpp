// Names and times taken from a container header (see entry_name.h). The
// rules refuse every name that could place a file anywhere but beside the
// archive, or that a terminal would show as something else.
#include "tools/files/entry_name.h"

#include <ctime>

#include "common/callbacks.h"

namespace {

bool has_control_character(const std::string &name)
{
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

bool is_absolute_or_on_a_drive(const std::string &name)
{
    if (!name.empty() && (name[0] == '/' || name[0] == '\\'))
        return true;
    return name.size() >= 2 && name[1] == ':';
}

}  // namespace

std::string safe_entry_name(const HeaderRecord &record)
{
    if (!record.filled || !record.has_name || record.name_cut)
        return "";
    const std::string name(record.name, record.name_length);
    if (has_control_character(name) || is_absolute_or_on_a_drive(name))
        return "";
    const size_t slash = name.find_last_of("/\\");
    std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    // "-" is what a writer names data from standard input: a file of that
    // name would read as standard input to every command after.
    if (last.empty() || last == "." || last == ".." || last == "-")
        return "";
    return last;
}

bool recorded_time(const HeaderRecord &record, int64_t *seconds)
{
    if (!record.filled)
        return false;
    if (record.container == kContainerGzip) {
        *seconds = record.time;
        return record.time != 0;
    }
    const uint32_t date = record.time >> 16, time = record.time & 0xFFFF;
    std::tm local{};
    local.tm_year = int(date >> 9) + 80;
    local.tm_mon = int((date >> 5) & 0x0F) - 1;
    local.tm_mday = int(date & 0x1F);
    local.tm_hour = int(time >> 11);
    local.tm_min = int((time >> 5) & 0x3F);
    local.tm_sec = int(time & 0x1F) * 2;
    local.tm_isdst = -1;
    if (local.tm_mon < 0 || local.tm_mon > 11 || local.tm_mday == 0)
        return false;
    const std::time_t when = std::mktime(&local);
    *seconds = int64_t(when);
    return when != std::time_t(-1);
}
