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

int16_t flush_bits()
{
    CompressorState &s = compressor_state;
    if (s.accum_bits == 0)
        return 0;
    if (s.sink(s.bit_accum) == -1)
        return -1;
    reset_bits();
    return 0;
}

int16_t write_u16le(uint16_t value)
{
    ByteSink sink = compressor_state.sink;
    if (sink(uint16_t(value & 0xFF)) == -1)
        return -1;
    if (sink(uint16_t(value >> 8)) == -1)
        return -1;
    return 0;
}

int16_t write_u32le(uint32_t value)
{
    if (write_u16le(uint16_t(value & 0xFFFF)) != 0)
        return int16_t(kErrorWrite);
    if (write_u16le(uint16_t(value >> 16)) != 0)
        return int16_t(kErrorWrite);
    return 0;
}

bool drain_bit_writer(BitWriter &w)
{
    const CompressorState &s = compressor_state;
    const uint8_t *bytes = s.out_block;
    size_t length = size_t(w.next - bytes);
    w.next = compressor_state.out_block;
    if (length == 0)
        return true;
    if (s.block_sink != nullptr)
        return s.block_sink(bytes, length) != -1;
    for (size_t i = 0; i < length; ++i)
        if (s.sink(bytes[i]) == -1)
            return false;
    return true;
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

int16_t write_stored_bytes(const uint8_t *data, uint16_t length)
{
    if (flush_bits() != 0)
        return -1;
    if (write_u16le(length) != 0 || write_u16le(uint16_t(~length)) != 0)
        return -1;
    const CompressorState &s = compressor_state;
    if (s.block_sink != nullptr)
        return length == 0 || s.block_sink(data, length) != -1 ? 0 : -1;
    for (uint16_t i = 0; i < length; ++i)
        if (s.sink(data[i]) == -1)
            return -1;
    return 0;
}

}  // namespace compressor
