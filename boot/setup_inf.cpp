// The setup.inf line reader and the name rules (see setup_inf.h): plain
// code over caller buffers, all that KSBOOT16 links of the format. The
// writer's side and whole-file reading are in setup_media.cpp.
#include "boot/setup_inf.h"

#include <cstring>

namespace {

constexpr int kCtrlZ = 0x1A;

// ---- Reader: bytes

// The next byte as stored, or -1 when none is left.
int take_stored_byte(SetupReader *reader)
{
    if (reader->chunk_position == reader->chunk_length) {
        if (reader->bytes_ended)
            return -1;
        long count = reader->read(reader->source, reader->chunk, sizeof reader->chunk);
        reader->chunk_position = 0;
        reader->chunk_length = count > 0 ? size_t(count) : 0;
        if (count <= 0) {
            reader->bytes_ended = true;
            reader->failed = count < 0;
            return -1;
        }
    }
    return reader->chunk[reader->chunk_position++];
}

// The next byte after the mark, or -1: the first bytes come from lead.
int take_byte(SetupReader *reader)
{
    if (reader->lead_position < reader->lead_length)
        return reader->lead[reader->lead_position++];
    return take_stored_byte(reader);
}

bool lead_starts_with(const SetupReader *reader, const unsigned char *mark, size_t length)
{
    return reader->lead_length >= length && std::memcmp(reader->lead, mark, length) == 0;
}

// Reads up to three bytes into lead and tells the encoding by them; a
// mark found is taken out of lead.
void detect_encoding(SetupReader *reader)
{
    static constexpr unsigned char kUtf8Mark[] = {0xEF, 0xBB, 0xBF}, kUtf16Mark[] = {0xFF, 0xFE};
    while (reader->lead_length < 3) {
        int byte = take_stored_byte(reader);
        if (byte < 0)
            break;
        reader->lead[reader->lead_length++] = (unsigned char)byte;
        if (reader->lead_length == 2 && lead_starts_with(reader, kUtf16Mark, 2))
            break;
    }
    reader->encoding = SetupEncoding::windows_1252;
    if (lead_starts_with(reader, kUtf8Mark, 3)) {
        reader->encoding = SetupEncoding::utf8;
        reader->lead_position = 3;
    } else if (lead_starts_with(reader, kUtf16Mark, 2)) {
        reader->encoding = SetupEncoding::utf16le;
        reader->lead_position = 2;
    }
}

// ---- Reader: characters

// Windows-1252 from 0x80 to 0x9F; the five bytes it leaves undefined keep
// their own value, as Windows maps them.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Puts count bytes back before the next ones, to be taken again first.
void give_back(SetupReader *reader, const unsigned char *bytes, size_t count)
{
    unsigned char rest[sizeof reader->lead];
    size_t rest_length = reader->lead_length - reader->lead_position;
    std::memcpy(rest, reader->lead + reader->lead_position, rest_length);
    std::memcpy(reader->lead, bytes, count);
    std::memcpy(reader->lead + count, rest, rest_length);
    reader->lead_position = 0;
    reader->lead_length = count + rest_length;
}

// UTF-8: the bytes of one sequence (at most four) are gathered and
// decoded; those beyond an ill-formed start are read again afterwards.
size_t decode_utf8_units(SetupReader *reader, int first, BootChar units[2])
{
    unsigned char bytes[4] = {(unsigned char)first};
    size_t count = 1;
    size_t wanted = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    while (count < wanted) {
        int next = take_byte(reader);
        if (next < 0)
            break;
        bytes[count++] = (unsigned char)next;
    }
    uint32_t code_point;
    size_t used = decode_utf8(bytes, count, 0, &code_point);
    give_back(reader, bytes + used, count - used);
    return encode_utf16(code_point, units);
}

// Decodes the next character and appends its units (one, or two for a
// surrogate pair) to held; false when no byte is left.
bool decode_next(SetupReader *reader)
{
    if (reader->encoding == SetupEncoding::unknown)
        detect_encoding(reader);
    int first = take_byte(reader);
    if (first < 0)
        return false;
    BootChar *units = reader->held + reader->held_count;
    switch (reader->encoding) {
    case SetupEncoding::utf16le: {
        int second = take_byte(reader);
        units[0] = second < 0 ? kReplacementCharacter : BootChar(first | (second << 8));
        reader->held_count += 1;
        return true;
    }
    case SetupEncoding::utf8:
        reader->held_count += decode_utf8_units(reader, first, units);
        return true;
    default:
        units[0] = first >= 0x80 && first < 0xA0 ? kWindows1252High[first - 0x80] : BootChar(first);
        reader->held_count += 1;
        return true;
    }
}

// The unit index places ahead (0 or 1) as decoded, without taking it; -1
// when the text has no such unit.
long peek_unit(SetupReader *reader, size_t index)
{
    while (reader->held_count <= index)
        if (reader->ended || !decode_next(reader))
            return -1;
    return reader->held[index];
}

// Takes the next unit as decoded; -1 when none is left.
long take_unit(SetupReader *reader)
{
    long unit = peek_unit(reader, 0);
    if (unit < 0)
        return -1;
    reader->held[0] = reader->held[1];
    reader->held[1] = reader->held[2];
    --reader->held_count;
    return unit;
}

// The next unit after the text-mode rules: CR LF reads as LF, a Ctrl-Z
// ends the file for good. -1 when none is left.
long take_text_unit(SetupReader *reader)
{
    long unit = take_unit(reader);
    if (unit == kCtrlZ || unit < 0) {
        reader->ended = true;
        reader->held_count = 0;
        return -1;
    }
    if (unit == '\r' && peek_unit(reader, 0) == '\n')
        return take_unit(reader);
    return unit;
}

// True when the next two units are a surrogate pair, which must not be
// split by the end of a read.
bool pair_comes_next(SetupReader *reader)
{
    long first = peek_unit(reader, 0);
    if (first < 0xD800 || first > 0xDBFF)
        return false;
    long second = peek_unit(reader, 1);
    return second >= 0xDC00 && second <= 0xDFFF;
}

// ---- Name rules

constexpr const char *kDeviceNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};

bool is_separator(BootChar c)
{
    return c == u'\\' || c == u'/';
}

bool same_letters(const BootChar *text, size_t length, const char *upper)
{
    if (std::strlen(upper) != length)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (ascii_upper(text[i]) != BootChar(upper[i]))
            return false;
    return true;
}

// The digits Windows accepts after COM and LPT: 0 to 9 and the
// superscripts one, two and three.
bool is_port_digit(BootChar c)
{
    return (c >= u'0' && c <= u'9') || c == 0x00B9 || c == 0x00B2 || c == 0x00B3;
}

// Windows reserves the device names in every directory: the part before
// the first dot, without the spaces that end it, decides.
bool is_device_component(const BootChar *component, size_t length)
{
    size_t base = 0;
    while (base < length && component[base] != u'.')
        ++base;
    while (base > 0 && component[base - 1] == u' ')
        --base;
    for (const char *device : kDeviceNames)
        if (same_letters(component, base, device))
            return true;
    return base == 4 && (same_letters(component, 3, "COM") || same_letters(component, 3, "LPT")) &&
           is_port_digit(component[3]);
}

NameFault check_component(const BootChar *component, size_t length)
{
    if (length == 2 && component[0] == u'.' && component[1] == u'.')
        return NameFault::parent;
    if (length > 0 && (component[length - 1] == u'.' || component[length - 1] == u' '))
        return NameFault::trailing_dot_or_space;
    if (is_device_component(component, length))
        return NameFault::device;
    return NameFault::none;
}

bool has_colon(const BootChar *name)
{
    for (; *name != 0; ++name)
        if (*name == u':')
            return true;
    return false;
}

}  // namespace

void make_compressed_name(BootChar *text)
{
    size_t length = text_length(text);
    if (length > 0)
        text[length - 1] = kCompressedMark;
}

void begin_setup_reader(SetupReader *reader, SetupReadFunction read, void *source)
{
    *reader = SetupReader{};
    reader->read = read;
    reader->source = source;
}

long read_setup_line(SetupReader *reader, BootChar *line, size_t size)
{
    size_t limit = size - 1 < kSetupReadLimit ? size - 1 : kSetupReadLimit;
    size_t count = 0;
    while (count < limit) {
        if (count + 1 == limit && pair_comes_next(reader))
            break;
        long c = take_text_unit(reader);
        if (c < 0)
            break;
        line[count++] = BootChar(c);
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

NameCheck check_name_safety(const BootChar *name)
{
    size_t length = text_length(name);
    if (length > 0 && is_separator(name[0]))
        return {NameFault::absolute, 0, length};
    if (has_colon(name))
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

bool is_safe_name(const BootChar *name)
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
