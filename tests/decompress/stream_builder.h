// Test-side writers for hand-made DEFLATE streams and their containers.
//
// BitWriter packs fields least significant bit first and Huffman codes
// first bit first, as RFC 1951 (3.1.1) lays them out, so tests can build
// exactly the block a case needs: odd headers, repeat codes in odd places,
// invalid symbols. The container helpers wrap raw DEFLATE data as a gzip
// member or a zip entry with the CRC-32 and sizes of the given plain data.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "support/test_support.h"

struct BitWriter {
    Bytes bytes;
    uint32_t pending = 0;  // bits not yet in bytes, next in bit 0
    unsigned count = 0;

    // Appends the low n bits of value, bit 0 first.
    void bits(uint32_t value, unsigned n);
    // Appends a Huffman code of the given length (most significant bit first).
    void code(uint32_t code, unsigned length);
    // Pads to a byte boundary with zero bits.
    void align();
    // Appends whole bytes (after align).
    void raw(std::span<const uint8_t> data);
    // The finished bytes (padded).
    Bytes finish();

    // Fixed-code helpers (RFC 1951, 3.2.6).
    void fixed_literal(unsigned symbol);   // 0..287
    void fixed_distance(unsigned symbol);  // 0..31
    // A fixed-code match: length 3..258, distance 1..32768.
    void fixed_match(unsigned length, unsigned distance);
};

// Canonical codes (RFC 1951, 3.2.2) for a list of lengths.
std::vector<uint32_t> canonical_codes(std::span<const uint16_t> lengths);

// A one-block fixed-code DEFLATE stream of plain, literals only.
Bytes fixed_deflate(std::span<const uint8_t> plain);

// A stored block header plus data: BFINAL, BTYPE 00, align, LEN, NLEN.
void write_stored_block(BitWriter &w, bool final, std::span<const uint8_t> data);

// Wraps raw DEFLATE data as a gzip member (no optional fields) with the CRC
// and ISIZE of plain.
Bytes make_gzip(std::span<const uint8_t> deflate, std::span<const uint8_t> plain);

// Options of a zip entry built by make_zip.
struct ZipOptions {
    uint16_t method = 8;
    uint16_t flags = 0;
    bool descriptor_signature = true;  // when flags has bit 3
    uint16_t name_length = 1;
    uint16_t extra_length = 0;
    uint32_t next_signature = 0x02014B50;
};

// A zip local file header, the data, the descriptor if flag bit 3 is set
// (the local header's CRC and sizes are then 0), and four bytes of the next
// record's signature.
Bytes make_zip(std::span<const uint8_t> data, std::span<const uint8_t> plain, const ZipOptions &options);

// CRC-32 of data (a private register).
uint32_t crc_of(std::span<const uint8_t> data);

// Appends a 16- or 32-bit little-endian value.
void put_le16(Bytes &out, uint32_t value);
void put_le32(Bytes &out, uint32_t value);

// Result of expanding a whole stream through the engine from memory.
struct Expansion {
    uint16_t begin;          // decompress_begin's result
    bool read_failed;        // a read returned kFailed16
    uint16_t read_error;     // error_code after the failing read
    int16_t end;             // decompress_end's result (not run after a failed read unless asked)
    uint16_t end_error;      // error_code after decompress_end
    Bytes output;            // every byte the reads returned
};

// Begins a stream over data with the selector, reads chunks of chunk bytes
// until a read returns less, and ends the stream (also after a failed read
// when end_after_failure). Every table and the window are released at the end.
Expansion expand_memory(std::span<const uint8_t> data, uint16_t chunk = 1024, uint8_t container = 0,
                        bool end_after_failure = true);

// Like expand_memory, through decompress_begin_blocks: the data are handed
// over in blocks whose sizes cycle through block_sizes (each above 0).
Expansion expand_memory_in_blocks(std::span<const uint8_t> data, std::span<const size_t> block_sizes,
                                  uint16_t chunk = 1024, uint8_t container = 0, bool end_after_failure = true);

// A dynamic block (BTYPE 10) with the given code lengths. The code-length
// code gives symbols 0..12 four bits and 13..18 five bits unless the header
// names its own. `sequence` lists
// the code-length symbols with their extra bits; when empty, every length
// is sent as itself. Only the header is written: the caller writes the
// body with `literal_codes`/`distance_codes` and the lengths.
struct DynamicHeader {
    std::vector<uint16_t> literal_lengths;   // HLIT + 257 entries (or more, for invalid headers)
    std::vector<uint16_t> distance_lengths;  // HDIST + 1 entries
    std::vector<std::pair<unsigned, unsigned>> sequence;  // (symbol, extra) pairs
    int hlit_override = -1;                  // a raw HLIT field instead of the count's
    int hdist_override = -1;                 // a raw HDIST field instead of the count's
    std::vector<uint16_t> code_length_code;  // 19 lengths of the code-length code; empty: the default
};
void write_dynamic_header(BitWriter &w, bool final, const DynamicHeader &h);

// Writes symbol with the canonical code of lengths.
void write_symbol(BitWriter &w, std::span<const uint16_t> lengths, unsigned symbol);
