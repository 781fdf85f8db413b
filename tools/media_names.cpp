// Checks of media names and the writing of setup.inf (see media_names.h).
#include "tools/media_names.h"

#include <cctype>

namespace {

// The cast to unsigned char is needed because toupper is undefined for negative values other than
// EOF, which a plain char may hold for bytes from 0x80 up.
std::string upper(std::string text)
{
    for (char &c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Reads the bytes as unsigned, so that bytes from 0x80 up do not count as below 0x20;
// check_media_name refuses those with a message of their own.
bool has_control_character(const std::string &text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

// Windows reserves these device names in every directory, with or without
// an extension and whatever their case.
bool is_device_name(const std::string &component)
{
    // Cuts at the first dot, so "nul.tar.gz" gives "NUL"; without a dot, find returns npos and
    // substr keeps the whole component.
    std::string base = upper(component.substr(0, component.find('.')));
    // Spaces before the dot do not hide a device: "con .txt" gives "CON " and then "CON".
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    static const char *const devices[] = {"CON", "PRN", "AUX", "NUL"};
    for (const char *device : devices)
        if (base == device)
            return true;
    // Matches COM1 to COM9 and LPT1 to LPT9, but not COM0 or COM10. The size test comes first, so
    // that base[3] exists.
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' &&
           base[3] <= '9';
}

// Splits at both kinds of slash and keeps empty components: "a//b" gives "a", "" and "b", and an
// empty name gives one empty component.
std::vector<std::string> split_components(const std::string &name)
{
    std::vector<std::string> components(1);
    for (char c : name) {
        if (c == '/' || c == '\\')
            components.emplace_back();
        else
            components.back() += c;
    }
    return components;
}

std::string check_components(const std::string &name)
{
    for (const std::string &component : split_components(name)) {
        // Tested before the trailing dot below, which would also match ".." but give a less exact
        // reason. A single "." is refused by that later test.
        if (component == "..")
            return "has a \"..\" component, which would leave the staging directory";
        if (!component.empty() && (component.back() == '.' || component.back() == ' '))
            return "has a component ending in a dot or a space, which Windows drops from file names";
        if (is_device_name(component))
            return "names the Windows device \"" + component.substr(0, component.find('.')) +
                   "\", not a file";
    }
    return "";
}

// The media files a name may occupy: its plain and its compressed form.
std::vector<std::string> occupied_names(const std::string &name)
{
    // The plain form must stay first: find_media_collisions reads element 0 as the plain name.
    std::vector<std::string> names = {upper(name)};
    if (!name.empty() && !must_stay_plain(name))
        names.push_back(upper(compressed_name(name)));
    return names;
}

}  // namespace

std::string compressed_name(const std::string &name)
{
    std::string compressed = name;
    if (!compressed.empty())
        compressed.back() = '_';
    return compressed;
}

bool must_stay_plain(const std::string &name)
{
    return !name.empty() && name.back() == '_';
}

// Returns the first problem found, so the order decides which message the user sees. The empty
// test must come first, since name[0] is read further down.
std::string check_media_name(const std::string &name, bool is_program)
{
    if (name.empty())
        return "is empty";
    if (has_control_character(name))
        return "contains a control character (such as a carriage return or Ctrl-Z)";
    for (unsigned char c : name)
        if (c >= 0x80)
            return "contains a non-ASCII character; the bootstrapper takes the bytes of setup.inf in the "
                   "Windows code page and would look for a differently named file";
    if (name.size() > kSetupLineLimit)
        return "is " + std::to_string(name.size()) + " characters long; a setup.inf line holds at most " +
               std::to_string(kSetupLineLimit);
    if (name[0] == '/' || name[0] == '\\')
        return "is absolute; names are relative to the media directory";
    if (name.find(':') != std::string::npos)
        return "contains a \":\" (a drive or a stream name)";
    if (name.find_first_of("<>\"|?*") != std::string::npos)
        return "contains one of < > \" | ? *, which Windows does not allow in file names";
    // Runs before the general refusal of slashes, so that "..\x.txt" is reported for its ".." and
    // not just for having a directory part.
    std::string component_problem = check_components(name);
    if (!component_problem.empty())
        return component_problem;
    if (name.find_first_of("/\\") != std::string::npos)
        return "has a directory part; the bootstrapper creates no directories, so it could not stage it";
    // The limit is 259 - 12 = 247, so this catches names of 248 to 258 characters; longer ones
    // were refused above by the line limit. The compressed form needs no test of its own, as it
    // has the same length.
    if (name.size() > kMediaNameLimit)
        return "is " + std::to_string(name.size()) + " characters long; beside the bootstrapper's staging "
               "directory " + kShortestStagingDir + " it would overflow its 259-character paths (at most " +
               std::to_string(kMediaNameLimit) + ")";
    if (is_program && name.find(' ') != std::string::npos)
        return "is the program to start and contains a space; its command line would be cut there";
    return "";
}

// An empty text passes and becomes a blank header line.
std::string check_header_text(const std::string &text)
{
    if (has_control_character(text))
        return "contains a control character (such as a line feed or Ctrl-Z)";
    if (text.size() > kSetupLineLimit)
        return "is " + std::to_string(text.size()) + " characters long; a setup.inf line holds at most " +
               std::to_string(kSetupLineLimit);
    return "";
}

std::vector<std::string> find_media_collisions(const std::vector<std::string> &names, size_t first_line)
{
    std::vector<std::string> messages;
    auto line_of = [&](size_t i) { return "line " + std::to_string(i + first_line) + " \"" + names[i] + "\""; };
    for (size_t i = 0; i < names.size(); ++i) {
        std::vector<std::string> mine = occupied_names(names[i]);
        // Comparing the plain form is enough: a compressed form ends in "_", and none of the
        // media's own names does.
        for (const char *own : kMediaOwnFiles)
            if (mine[0] == upper(own))
                messages.push_back(line_of(i) + " would overwrite the media's own " + own);
        for (size_t j = i + 1; j < names.size(); ++j) {
            std::vector<std::string> theirs = occupied_names(names[j]);
            std::string shared;
            // "A.TXT" and "a.txe" differ as plain names but share "A.TX_". The first match is
            // kept, so a pair yields one message even when both forms agree.
            for (const std::string &a : mine)
                for (const std::string &b : theirs)
                    if (a == b && shared.empty())
                        shared = a;
            if (shared.empty())
                continue;
            if (mine[0] == theirs[0])
                messages.push_back(line_of(i) + " and " + line_of(j) +
                                   " name the same file on Windows, where case does not matter");
            else
                messages.push_back(line_of(i) + " and " + line_of(j) + " would both be stored as \"" + shared +
                                   "\" on the media (case does not matter on Windows)");
        }
    }
    return messages;
}

// Nothing is checked here: a line feed inside an argument would add a line and shift those after
// it, which check_header_text and check_media_name refuse.
std::string format_setup_inf(const std::string &title, const std::string &no_space,
                             const std::string &copy_failed, const std::vector<std::string> &names)
{
    std::string text = title + "\r\n" + no_space + "\r\n" + copy_failed + "\r\n";
    for (const std::string &name : names)
        text += name + "\r\n";
    return text;
}

std::vector<std::string> split_list_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // Text ending in a line feed leaves start at text.size(), so "a\n" gives one line, while
    // "a\n\nb" keeps its empty middle line. Empty text gives no lines.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        size_t stop = end == std::string::npos ? text.size() : end;
        std::string line = text.substr(start, stop - start);
        // Drops a single carriage return; "a\r\r\n" keeps one, which has_control_character then
        // detects.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        // Without this break, npos + 1 would wrap to 0 and the loop would start over at the
        // beginning of the text.
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}
