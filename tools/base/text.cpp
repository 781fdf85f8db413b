// The command's texts (see text.h).
#include "tools/base/text.h"

#include <charconv>
#include <cstdio>
#include <system_error>

// Converts between the command's plain values and their text forms. Each function works only on
// its arguments and returns a new string or list, except parse_number, which returns success and
// stores the number through a pointer. Splitting, the ratio and number parsing treat empty or
// out-of-range input explicitly, so callers need no checks of their own first.
std::vector<std::string> split_list_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        size_t stop = end == std::string::npos ? text.size() : end;
        std::string line = text.substr(start, stop - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

std::string json_string(const std::string &text)
{
    std::string out = "\"";
    // Read as unsigned: with a signed char, UTF-8 bytes from 0x80 up would be negative and fall
    // into the control character branch.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(c));
            out += escape;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string percent_saved(int64_t smaller_side, int64_t larger_side)
{
    char text[32];
    // 25 of 100 gives " 75.0%"; a smaller_side above larger_side gives a negative figure.
    double saved = larger_side > 0 ? 100.0 * (1.0 - double(smaller_side) / double(larger_side)) : 0.0;
    std::snprintf(text, sizeof text, "%5.1f%%", saved);
    return text;
}

std::string utf8_of(const std::vector<char32_t> &characters)
{
    std::string text;
    for (char32_t c : characters) {
        // Neither range has a valid UTF-8 form, so the replacement character goes out instead.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c < 0x80) {
            text += char(c);
        } else if (c < 0x800) {
            // The shift binds tighter than the or: U+00E9 gives 0xC3 here and 0xA9 next.
            text += char(0xC0 | c >> 6);
            text += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            text += char(0xE0 | c >> 12);
            text += char(0x80 | (c >> 6 & 0x3F));
            text += char(0x80 | (c & 0x3F));
        } else {
            text += char(0xF0 | c >> 18);
            text += char(0x80 | (c >> 12 & 0x3F));
            text += char(0x80 | (c >> 6 & 0x3F));
            text += char(0x80 | (c & 0x3F));
        }
    }
    return text;
}

std::string ratio_text(int64_t part, int64_t whole)
{
    if (whole == 0 || part < 0)
        return "-";
    // Integer division cuts the figure: 2 of 3 gives 666 tenths, printed as 66.6%.
    int64_t tenths = part * 1000 / whole;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "%";
}

std::string hex_id(uint32_t id)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", unsigned(id));
    return text;
}

bool parse_number(const std::string &text, uint64_t limit, uint64_t *value)
{
    const char *begin = text.data(), *end = text.data() + text.size();
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        begin += 2;
        base = 16;
    }
    if (begin == end || *begin == '+' || *begin == '-')
        return false;
    auto [stop, error] = std::from_chars(begin, end, *value, base);
    // Requiring stop == end refuses trailing characters, as in "12k". A number above limit has
    // already been stored in *value, so callers may use it only after true.
    return error == std::errc() && stop == end && *value <= limit;
}
