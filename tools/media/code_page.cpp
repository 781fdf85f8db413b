// UTF-8 to Windows-1252 (see code_page.h). Windows-1252 is ISO 8859-1 with
// 27 printable characters in 0x80..0x9F; the five bytes 0x81, 0x8D, 0x8F,
// 0x90 and 0x9D are unassigned, and the C1 controls have no byte.
#include "tools/media/code_page.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "tools/base/os.h"

namespace {

// The characters of bytes 0x80..0x9F; 0 where the byte is unassigned.
constexpr char32_t kHighControlBlock[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88..8F
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98..9F
};

// The Windows-1252 byte of character c, or -1 when it has none.
int byte_of(char32_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return int(c);
    for (int i = 0; i < 32; ++i)
        if (kHighControlBlock[i] == c)
            return 0x80 + i;
    return -1;
}

// Decodes UTF-8; returns false at the first malformed, overlong or
// surrogate sequence, with *bad set to its byte offset.
bool decode_utf8(const std::string &text, std::vector<char32_t> *characters, size_t *bad)
{
    for (size_t i = 0; i < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        int extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2
                  : (lead & 0xF8) == 0xF0 ? 3 : -1;
        *bad = i;
        if (extra < 0 || text.size() - i <= size_t(extra))
            return false;
        char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + size_t(k)]);
            if ((next & 0xC0) != 0x80)
                return false;
            c = c << 6 | (next & 0x3F);
        }
        static constexpr char32_t kSmallest[4] = {0, 0x80, 0x800, 0x10000};
        if (c < kSmallest[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        characters->push_back(c);
        i += size_t(extra) + 1;
    }
    return true;
}

}  // namespace

std::string convert_to_windows_1252(const std::string &text, std::string *converted)
{
    std::vector<char32_t> characters;
    size_t bad = 0;
    bool decoded = os_arguments_are_utf8() ? decode_utf8(text, &characters, &bad)
                                           : os_decode_ansi_text(text, &characters, &bad);
    if (!decoded)
        return "is not valid UTF-8 (at byte " + std::to_string(bad + 1) + ")";
    converted->clear();
    for (size_t i = 0; i < characters.size(); ++i) {
        int byte = byte_of(characters[i]);
        if (byte < 0) {
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X", unsigned(characters[i]));
            return "has the character " + std::string(code) + " (character " + std::to_string(i + 1) +
                   "), which the Windows-1252 code page of the bootstrapper's window cannot show";
        }
        converted->push_back(char(byte));
    }
    return "";
}
