// The bootstrapper's UTF-16 text helpers (see text.h).
#include "boot/text.h"

namespace {

bool is_continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// The sequence length a lead byte announces and the bits it carries; 0
// for a byte that cannot start a sequence.
size_t sequence_length(unsigned char lead, uint32_t *bits)
{
    if (lead < 0x80) {
        *bits = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        *bits = lead & 0x1F;
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        *bits = lead & 0x0F;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        *bits = lead & 0x07;
        return 4;
    }
    return 0;
}

// The least code point each length may carry (shorter forms are overlong).
constexpr uint32_t kLeastOfLength[] = {0, 0, 0x80, 0x800, 0x10000};

}  // namespace

size_t text_length(const BootChar *text)
{
    size_t length = 0;
    while (text[length] != 0)
        ++length;
    return length;
}

bool text_equal(const BootChar *a, const BootChar *b)
{
    while (*a != 0 && *a == *b)
        ++a, ++b;
    return *a == *b;
}

bool text_copy(BootChar *buffer, size_t size, const BootChar *text)
{
    buffer[0] = 0;
    return text_append(buffer, size, text);
}

bool text_append(BootChar *buffer, size_t size, const BootChar *text)
{
    size_t length = text_length(buffer), added = text_length(text);
    if (length + added + 1 > size)
        return false;
    for (size_t i = 0; i <= added; ++i)
        buffer[length + i] = text[i];
    return true;
}

bool text_append_unit(BootChar *buffer, size_t size, BootChar unit)
{
    const BootChar one[2] = {unit, 0};
    return text_append(buffer, size, one);
}

BootChar text_last(const BootChar *text)
{
    size_t length = text_length(text);
    return length == 0 ? 0 : text[length - 1];
}

BootChar ascii_upper(BootChar unit)
{
    return unit >= u'a' && unit <= u'z' ? BootChar(unit - u'a' + u'A') : unit;
}

size_t decode_utf8(const unsigned char *bytes, size_t size, size_t at, uint32_t *code_point)
{
    uint32_t value = 0;
    size_t length = sequence_length(bytes[at], &value);
    *code_point = kReplacementCharacter;
    if (length == 0 || at + length > size)
        return 1;
    for (size_t i = 1; i < length; ++i) {
        if (!is_continuation(bytes[at + i]))
            return 1;
        value = (value << 6) | (bytes[at + i] & 0x3F);
    }
    if (value < kLeastOfLength[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 1;
    *code_point = value;
    return length;
}

size_t encode_utf16(uint32_t code_point, BootChar units[2])
{
    if (code_point < 0x10000) {
        units[0] = BootChar(code_point);
        return 1;
    }
    code_point -= 0x10000;
    units[0] = BootChar(0xD800 + (code_point >> 10));
    units[1] = BootChar(0xDC00 + (code_point & 0x3FF));
    return 2;
}
