// The bootstrapper's text: UTF-16 code units (BootChar), as the Win32 W
// functions take them, in fixed-size NUL-terminated buffers. Every limit of
// the bootstrapper (259 characters a path, a line, a text) counts these
// units. The helpers never write past the buffer size they are given and
// report whether the whole result fitted; they allocate nothing, so the
// program needs no C++ run-time for its text.
//
// UTF-8 conversions (text_to_utf8, utf8_to_text) serve the hosts that speak
// UTF-8: the test double, the fuzz target and the kspack command. Decoding
// rules: an ill-formed UTF-8 sequence (a stray continuation byte, a
// truncated or overlong sequence, a surrogate, a value past U+10FFFF) gives
// U+FFFD for its first byte and decoding resumes at the next byte; an
// unpaired surrogate in UTF-16 becomes U+FFFD in UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

using BootChar = char16_t;

inline constexpr BootChar kReplacementCharacter = 0xFFFD;

// Units before the terminating NUL.
size_t text_length(const BootChar *text);

// True when a and b hold the same units.
bool text_equal(const BootChar *a, const BootChar *b);

// Copies text into buffer (size units). Returns false, with buffer holding
// an empty text, when text does not fit. Requires: size >= 1.
bool text_copy(BootChar *buffer, size_t size, const BootChar *text);

// Appends text to the text in buffer (size units). Returns false, buffer
// unchanged, when the result would not fit.
bool text_append(BootChar *buffer, size_t size, const BootChar *text);

// Appends one unit; false, buffer unchanged, when it would not fit.
bool text_append_unit(BootChar *buffer, size_t size, BootChar unit);

// The last unit of text, 0 for an empty text.
BootChar text_last(const BootChar *text);

// The upper-case form of an ASCII letter; every other unit as it is.
BootChar ascii_upper(BootChar unit);

// ---- UTF-8 for the hosts

// One code point of UTF-8 at bytes[at...size): stores it in *code_point
// (U+FFFD for an ill-formed sequence) and returns the bytes it took (1 to 4).
// Requires: at < size.
size_t decode_utf8(const unsigned char *bytes, size_t size, size_t at, uint32_t *code_point);

// Stores code_point as one or two UTF-16 units in units; returns how many.
size_t encode_utf16(uint32_t code_point, BootChar units[2]);

// The UTF-16 form of a UTF-8 string, and the other way round.
std::u16string utf8_to_text(const std::string &utf8);
std::string text_to_utf8(const BootChar *text, size_t length);
std::string text_to_utf8(const BootChar *text);
std::string text_to_utf8(const std::u16string &text);
