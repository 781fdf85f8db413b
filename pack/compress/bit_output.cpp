// Bit output: packs fields into bit_accum, oldest bit in bit 0, and passes
// each completed byte to the sink. Between operations accum_bits is 0..7 and
// the bits of bit_accum at and above accum_bits are 0, so one write_bits call
// of at most 16 bits completes at most two bytes. The sink is given the whole
// 16-bit accumulator; only its low 8 bits are the byte.
#include "compress/bit_output.h"

#include "common/error_code.h"
#include "compress/state.h"

namespace compressor {

void reset_bits()
{
    compressor_state.bit_accum = 0;
    compressor_state.accum_bits = 0;
}

namespace {

// Hands one byte to the sink.
bool put_byte(uint16_t byte)
{
    if (compressor_state.sink(byte) != -1)
        return true;
    error_code = kErrorWrite;
    return false;
}

// Hands length bytes to the block sink, or byte by byte to the sink.
bool put_bytes(const uint8_t *bytes, size_t length)
{
    const CompressorState &s = compressor_state;
    if (length == 0)
        return true;
    if (s.block_sink != nullptr) {
        if (s.block_sink(bytes, length, s.block_context) != -1)
            return true;
        error_code = kErrorWrite;
        return false;
    }
    for (size_t i = 0; i < length; ++i)
        if (!put_byte(bytes[i]))
            return false;
    return true;
}

}  // namespace

bool flush_bits()
{
    CompressorState &s = compressor_state;
    if (s.accum_bits == 0)
        return true;
    if (!put_byte(s.bit_accum))
        return false;
    reset_bits();
    return true;
}

bool write_bytes(const uint8_t *bytes, size_t length)
{
    return put_bytes(bytes, length);
}

bool write_u16le(uint16_t value)
{
    return put_byte(uint16_t(value & 0xFF)) && put_byte(uint16_t(value >> 8));
}

bool write_u32le(uint32_t value)
{
    return write_u16le(uint16_t(value & 0xFFFF)) && write_u16le(uint16_t(value >> 16));
}

bool drain_bit_writer(BitWriter &w)
{
    const uint8_t *bytes = compressor_state.out_block;
    size_t length = size_t(w.next - bytes);
    w.next = compressor_state.out_block;
    return put_bytes(bytes, length);
}

bool close_bit_writer(BitWriter &w)
{
    store_whole_bytes(w);
    if (!drain_bit_writer(w))
        return false;
    compressor_state.bit_accum = uint16_t(w.accum);
    compressor_state.accum_bits = int16_t(w.bits);
    return true;
}

bool write_stored_bytes(const uint8_t *data, uint16_t length)
{
    return flush_bits() && write_u16le(length) && write_u16le(uint16_t(~length)) && put_bytes(data, length);
}

}  // namespace compressor
