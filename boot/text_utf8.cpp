// The UTF-8 conversions of text.h for the hosts that speak UTF-8 (the
// kspack command, the test double, the fuzz target); KSBOOT16 links none of
// this.
#include "boot/text.h"

namespace {

void append_utf8(std::string *out, uint32_t code_point)
{
    if (code_point < 0x80) {
        *out += char(code_point);
    } else if (code_point < 0x800) {
        *out += char(0xC0 | (code_point >> 6));
        *out += char(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        *out += char(0xE0 | (code_point >> 12));
        *out += char(0x80 | ((code_point >> 6) & 0x3F));
        *out += char(0x80 | (code_point & 0x3F));
    } else {
        *out += char(0xF0 | (code_point >> 18));
        *out += char(0x80 | ((code_point >> 12) & 0x3F));
        *out += char(0x80 | ((code_point >> 6) & 0x3F));
        *out += char(0x80 | (code_point & 0x3F));
    }
}

bool is_high_surrogate(uint32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(uint32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::u16string utf8_to_text(const std::string &utf8)
{
    std::u16string text;
    auto bytes = reinterpret_cast<const unsigned char *>(utf8.data());
    for (size_t at = 0; at < utf8.size();) {
        uint32_t code_point;
        at += decode_utf8(bytes, utf8.size(), at, &code_point);
        BootChar units[2];
        text.append(units, encode_utf16(code_point, units));
    }
    return text;
}

std::string text_to_utf8(const BootChar *text, size_t length)
{
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        uint32_t unit = text[i];
        if (is_high_surrogate(unit) && i + 1 < length && is_low_surrogate(text[i + 1])) {
            append_utf8(&out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else {
            append_utf8(&out, is_high_surrogate(unit) || is_low_surrogate(unit) ? kReplacementCharacter : unit);
        }
    }
    return out;
}

std::string text_to_utf8(const BootChar *text)
{
    return text_to_utf8(text, text_length(text));
}

std::string text_to_utf8(const std::u16string &text)
{
    return text_to_utf8(text.data(), text.size());
}
