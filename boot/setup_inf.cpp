// The setup.inf line reader and the name rules (see setup_inf.h).
#include "boot/setup_inf.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kCtrlZ = 0x1A;

// ---- Reader

// The next byte of the file as it is stored, or -1 when none is left.
int take_raw_byte(SetupReader *reader, bool peek)
{
    if (reader->chunk_position == reader->chunk_length) {
        if (reader->ended)
            return -1;
        long count = reader->read(reader->source, reader->chunk, sizeof reader->chunk);
        reader->chunk_position = 0;
        reader->chunk_length = count > 0 ? size_t(count) : 0;
        if (count <= 0) {
            reader->ended = true;
            reader->failed = count < 0;
            return -1;
        }
    }
    unsigned char byte = reader->chunk[reader->chunk_position];
    if (!peek)
        ++reader->chunk_position;
    return byte;
}

// The next character after the text-mode rules: CR LF reads as LF, a
// Ctrl-Z ends the file for good. -1 when none is left.
int take_text_char(SetupReader *reader)
{
    int c = take_raw_byte(reader, false);
    if (c == kCtrlZ) {
        reader->ended = true;
        reader->chunk_position = reader->chunk_length;
        return -1;
    }
    if (c == '\r' && take_raw_byte(reader, true) == '\n')
        return take_raw_byte(reader, false);
    return c;
}

// ---- Name rules

constexpr const char *kDeviceNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

bool same_letters(const char *text, size_t length, const char *upper)
{
    if (std::strlen(upper) != length)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != upper[i])
            return false;
    return true;
}

// Windows reserves the device names in every directory: the part before
// the first dot, without the spaces that end it, decides.
bool is_device_component(const char *component, size_t length)
{
    size_t base = 0;
    while (base < length && component[base] != '.')
        ++base;
    while (base > 0 && component[base - 1] == ' ')
        --base;
    for (const char *device : kDeviceNames)
        if (same_letters(component, base, device))
            return true;
    return base == 4 && (same_letters(component, 3, "COM") || same_letters(component, 3, "LPT")) &&
           component[3] >= '0' && component[3] <= '9';
}

NameFault check_component(const char *component, size_t length)
{
    if (length == 2 && component[0] == '.' && component[1] == '.')
        return NameFault::parent;
    if (length > 0 && (component[length - 1] == '.' || component[length - 1] == ' '))
        return NameFault::trailing_dot_or_space;
    if (is_device_component(component, length))
        return NameFault::device;
    return NameFault::none;
}

// ---- Whole files

struct MemorySource {
    const std::string *bytes;
    size_t position;
};

long read_memory(void *source, void *buffer, size_t size)
{
    auto *memory = static_cast<MemorySource *>(source);
    size_t count = std::min(size, memory->bytes->size() - memory->position);
    std::memcpy(buffer, memory->bytes->data() + memory->position, count);
    memory->position += count;
    return long(count);
}

long read_stdio(void *source, void *buffer, size_t size)
{
    auto *file = static_cast<std::FILE *>(source);
    size_t count = std::fread(buffer, 1, size, file);
    return count == 0 && std::ferror(file) ? -1 : long(count);
}

// Every line of reader; false on a read error.
bool read_all_lines(SetupReader *reader, std::vector<std::string> *lines)
{
    char line[kSetupBufferSize];
    long length;
    while ((length = read_setup_line(reader, line, sizeof line)) >= 0)
        lines->emplace_back(line, size_t(length));
    return !reader->failed;
}

bool has_control_character(const std::string &text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

}  // namespace

void make_compressed_name(char *text)
{
    size_t length = std::strlen(text);
    if (length > 0)
        text[length - 1] = kCompressedMark;
}

void begin_setup_reader(SetupReader *reader, SetupReadFunction read, void *source)
{
    *reader = SetupReader{};
    reader->read = read;
    reader->source = source;
}

long read_setup_line(SetupReader *reader, char *line, size_t size)
{
    size_t limit = std::min(size - 1, kSetupReadLimit);
    size_t count = 0;
    while (count < limit) {
        int c = take_text_char(reader);
        if (c < 0)
            break;
        line[count++] = char(c);
        if (c == '\n')
            break;
    }
    if (reader->failed || count == 0)
        return -1;
    if (line[count - 1] == '\n')
        --count;
    line[count] = '\0';
    return long(count);
}

NameCheck check_name_safety(const char *name)
{
    size_t length = std::strlen(name);
    if (length > 0 && is_separator(name[0]))
        return {NameFault::absolute, 0, length};
    if (std::strchr(name, ':') != nullptr)
        return {NameFault::colon, 0, length};
    size_t start = 0;
    while (start <= length) {
        size_t end = start;
        while (end < length && !is_separator(name[end]))
            ++end;
        NameFault fault = end == start && length > 0 ? NameFault::empty_component
                                                     : check_component(name + start, end - start);
        if (fault != NameFault::none)
            return {fault, start, end - start};
        start = end + 1;
    }
    return {NameFault::none, 0, 0};
}

bool is_safe_name(const char *name)
{
    return check_name_safety(name).fault == NameFault::none;
}

const char *describe_name_fault(NameFault fault)
{
    switch (fault) {
    case NameFault::none:
        return "";
    case NameFault::absolute:
        return "is absolute; names are relative to the media directory";
    case NameFault::colon:
        return "contains a \":\" (a drive or a stream name)";
    case NameFault::parent:
        return "has a \"..\" component, which would leave the staging directory";
    case NameFault::trailing_dot_or_space:
        return "has a component ending in a dot or a space, which Windows drops from file names";
    case NameFault::device:
        return "names a Windows device, not a file";
    case NameFault::empty_component:
        return "has an empty component (two separators in a row, or one at its end)";
    }
    return "";
}

std::string compressed_name(const std::string &name)
{
    std::string compressed = name;
    make_compressed_name(compressed.data());
    return compressed;
}

bool must_stay_plain(const std::string &name)
{
    return !name.empty() && name.back() == kCompressedMark;
}

std::string check_media_name(const std::string &name)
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
    NameCheck safety = check_name_safety(name.c_str());
    if (safety.fault == NameFault::device) {
        std::string component = name.substr(safety.start, safety.length);
        return "names the Windows device \"" + component.substr(0, component.find('.')) + "\", not a file";
    }
    if (safety.fault != NameFault::none)
        return describe_name_fault(safety.fault);
    if (name.find_first_of("<>\"|?*") != std::string::npos)
        return "contains one of < > \" | ? *, which Windows does not allow in file names";
    if (name.find('/') != std::string::npos)
        return "contains \"/\"; folders are separated by \"\\\" in setup.inf";
    if (name.size() > kMediaNameLimit)
        return "is " + std::to_string(name.size()) + " characters long; beside the bootstrapper's staging "
               "directory " + kShortestStagingDir + " it would overflow its 259-character paths (at most " +
               std::to_string(kMediaNameLimit) + ")";
    return "";
}

std::string media_name_from_list(std::string line)
{
    std::replace(line.begin(), line.end(), '/', '\\');
    return line;
}

std::string host_relative_path(std::string name)
{
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

std::vector<std::string> folders_of(const std::string &name)
{
    std::vector<std::string> folders;
    for (size_t at = name.find_first_of("\\/"); at != std::string::npos; at = name.find_first_of("\\/", at + 1))
        if (at > 0)
            folders.push_back(name.substr(0, at));
    return folders;
}

std::string check_header_text(const std::string &text)
{
    if (has_control_character(text))
        return "contains a control character (such as a line feed or Ctrl-Z)";
    if (text.size() > kSetupLineLimit)
        return "is " + std::to_string(text.size()) + " characters long; a setup.inf line holds at most " +
               std::to_string(kSetupLineLimit);
    return "";
}

std::string format_setup_inf(const std::string &title, const std::string &no_space,
                             const std::string &copy_failed, const std::vector<std::string> &names)
{
    std::string text = title + "\r\n" + no_space + "\r\n" + copy_failed + "\r\n";
    for (const std::string &name : names)
        text += name + "\r\n";
    return text;
}

std::vector<std::string> read_setup_lines(const std::string &bytes)
{
    MemorySource memory = {&bytes, 0};
    SetupReader reader;
    begin_setup_reader(&reader, read_memory, &memory);
    std::vector<std::string> lines;
    read_all_lines(&reader, &lines);
    return lines;
}

bool read_setup_file(const std::string &path, std::vector<std::string> *lines)
{
    lines->clear();
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    SetupReader reader;
    begin_setup_reader(&reader, read_stdio, file);
    bool read = read_all_lines(&reader, lines);
    std::fclose(file);
    if (!read)
        lines->clear();
    return read;
}
