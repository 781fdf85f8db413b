// The writer's side of setup.inf (kspack media) and whole-file reading
// through the line reader of setup_inf.cpp (see setup_inf.h), over
// std::string in UTF-8. KSBOOT16 links none of this.
#include "boot/setup_inf.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// ---- Whole files

struct MemorySource {
    // Borrowed, not copied: the string must outlive each read made through this source.
    const std::string *bytes;
    size_t position;
};

// Position never passes the end, so the subtraction cannot wrap. With 1000 bytes and the reader's
// 512-byte chunk, the calls return 512, 488 and then 0, which the reader takes as the end.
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
    // A short read that met an error still hands over its bytes; the stream's error indicator
    // stays set, so a later call that gets nothing returns -1.
    return count == 0 && std::ferror(file) ? -1 : long(count);
}

// Every line of reader; false on a read error.
bool read_all_texts(SetupReader *reader, std::vector<std::u16string> *lines)
{
    BootChar line[kSetupBufferSize];
    long length;
    // Built from the returned length, not up to a NUL, so NUL units inside a line survive. An
    // empty line has length 0 and is kept as an entry.
    while ((length = read_setup_line(reader, line, kSetupBufferSize)) >= 0)
        lines->emplace_back(line, size_t(length));
    // The loop ends on -1 for both the end of the text and a read error; only the flag tells them
    // apart.
    return !reader->failed;
}

// Lines read before an error are still converted and appended, so on false the caller has to
// discard them.
bool read_all_lines(SetupReader *reader, std::vector<std::string> *lines)
{
    std::vector<std::u16string> texts;
    bool read = read_all_texts(reader, &texts);
    for (const std::u16string &text : texts)
        lines->push_back(text_to_utf8(text));
    return read;
}

bool has_control_character(const std::string &text)
{
    // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and count as control
    // characters.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

}  // namespace

std::string compressed_name(const std::string &name)
{
    std::string compressed = name;
    if (!compressed.empty())
        compressed.back() = kCompressedMark;
    return compressed;
}

bool must_stay_plain(const std::string &name)
{
    return !name.empty() && name.back() == kCompressedMark;
}

// The order of the tests matters: once non-ASCII bytes are refused, one byte is one UTF-16 unit,
// so the sizes and offsets below hold for both forms.
std::string check_media_name(const std::string &name)
{
    if (name.empty())
        return "is empty";
    if (has_control_character(name))
        return "contains a control character (such as a carriage return or Ctrl-Z)";
    for (unsigned char c : name)
        if (c >= 0x80)
            return "contains a non-ASCII character; kspack media writes setup.inf in Windows-1252 and keeps "
                   "names to ASCII, so that every system finds the same file";
    if (name.size() > kSetupLineLimit)
        return "is " + std::to_string(name.size()) + " characters long; a setup.inf line holds at most " +
               std::to_string(kSetupLineLimit);
    NameCheck safety = check_name_safety(utf8_to_text(name).c_str());
    if (safety.fault == NameFault::device) {
        // For "DATA\nul.txt" the check gives start 5 and length 7, so the component is "nul.txt"
        // and the message names "nul". Without a dot, find returns npos and the whole component is
        // shown.
        std::string component = name.substr(safety.start, safety.length);
        return "names the Windows device \"" + component.substr(0, component.find('.')) + "\", not a file";
    }
    if (safety.fault != NameFault::none)
        return describe_name_fault(safety.fault);
    if (name.find_first_of("<>\"|?*") != std::string::npos)
        return "contains one of < > \" | ? *, which Windows does not allow in file names";
    // Needs its own test because check_name_safety accepts "/" as a separator: "A/B" has no fault
    // there.
    if (name.find('/') != std::string::npos)
        return "contains \"/\"; folders are separated by \"\\\" in setup.inf";
    // Tighter than the line limit above: 259 - 12 = 247, so a name of 250 characters fits a line
    // but is refused here.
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
    // Each folder is the whole prefix before a separator, so a parent comes before its children. A
    // separator at offset 0 is skipped, as it would give an empty folder.
    for (size_t at = name.find_first_of("\\/"); at != std::string::npos; at = name.find_first_of("\\/", at + 1))
        if (at > 0)
            folders.push_back(name.substr(0, at));
    return folders;
}

// Empty text is accepted, unlike an empty name: it becomes an empty line, which still holds its
// place among the three headers.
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
    // The order is the one open_setup_header reads back. Nothing is checked here: a line feed
    // inside a text would shift every line after it.
    std::string text = title + "\r\n" + no_space + "\r\n" + copy_failed + "\r\n";
    for (const std::string &name : names)
        text += name + "\r\n";
    return text;
}

std::vector<std::u16string> read_setup_texts(const std::string &bytes)
{
    MemorySource memory = {&bytes, 0};
    SetupReader reader;
    begin_setup_reader(&reader, read_memory, &memory);
    std::vector<std::u16string> lines;
    // The result can be dropped because read_memory never reports an error.
    read_all_texts(&reader, &lines);
    return lines;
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
    // Binary mode keeps the C library from translating line ends or stopping at a Ctrl-Z byte,
    // which may be half of a UTF-16 unit; the reader applies those rules after decoding.
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    SetupReader reader;
    begin_setup_reader(&reader, read_stdio, file);
    bool read = read_all_lines(&reader, lines);
    std::fclose(file);
    // Drops the lines gathered before the error, so a partial list is never returned.
    if (!read)
        lines->clear();
    return read;
}
