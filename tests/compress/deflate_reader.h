// A small, slow DEFLATE reader for the compressor's tests: decodes a raw
// DEFLATE stream bit by bit (canonical codes rebuilt from their lengths, no
// tables) into the blocks and the literals and matches the compressor chose,
// so that tests can check parser decisions and block types, not only the
// bytes that come out. Independent of the library's own decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Token {
    uint16_t length;    // 0 for a literal, else 3..258
    uint16_t distance;  // match distance, or the literal byte
    size_t position;    // output offset where the token starts
};

struct Block {
    int type;                  // 0 stored, 1 fixed, 2 dynamic
    bool final;
    size_t first_token;        // index into tokens
    size_t start;              // output offset of its first byte
    size_t size;               // output bytes it produces
    std::vector<uint8_t> lit_lengths;   // dynamic: code lengths sent (HLIT + 257)
    std::vector<uint8_t> dist_lengths;  // dynamic: HDIST + 1
    std::vector<uint8_t> codelen_lengths; // dynamic: in symbol order 0..18
};

struct Decoded {
    bool ok = false;
    std::string error;
    std::vector<uint8_t> output;
    std::vector<Token> tokens;   // literals and matches of compressed blocks
    std::vector<Block> blocks;
    size_t bytes_used = 0;       // bytes of input the stream occupies
};

// Decodes the raw DEFLATE stream at data.
Decoded read_deflate(const uint8_t *data, size_t size);

// Decodes the DEFLATE data of a gzip member written by the compressor (10-
// byte header, no optional fields) and checks its trailer.
Decoded read_gzip_member(const std::vector<uint8_t> &file);
