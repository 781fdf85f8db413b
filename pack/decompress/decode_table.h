// Multi-level Huffman decoding tables (RFC 1951, 3.2.2 canonical codes).
//
// A table of width w is an array of 2^w DecodeEntry values indexed by the
// next w stream bits, first bit as the least significant index bit. The
// first table of a code is its root; longer codes continue through link
// entries into deeper tables. Every table is obtained as its own block of
// memory with one leading entry before the table proper: the leading entry's
// `subtable` links to the table obtained next for the same code and its
// `width` holds the table's own width, so all tables of a code form a chain
// from the root. A slot (DecodeEntry *) is null or points at the root's
// first proper entry; it never refers to a released table.
#pragma once

#include <cstdint>

namespace decompressor {

inline constexpr uint8_t kActionEndOfBlock = 15;  // symbol 256
inline constexpr uint8_t kActionPlain = 16;       // literal byte or code-length symbol in value
inline constexpr uint8_t kActionLinkBase = 16;    // 17..32: link, action - 16 index bits follow
inline constexpr uint8_t kActionInvalid = 99;     // unassigned code or invalid symbol

// `value` and `subtable` are kept apart (not overlaid) so that the fields a
// plain symbol needs come in one 32-bit load.
struct DecodeEntry {
    uint8_t action;         // 0..13 extra bits of a length/distance base, 15, 16, 17..32 link, 99
    uint8_t width;          // code bits this entry uses up at its table level
    uint16_t value;         // symbol, literal byte or base (0 in links)
    DecodeEntry *subtable;  // next-level table of a link (chain link in a leading entry), else null
};

// Where build_decode_table also writes a packed copy of the root, such as
// the ones the fast decoding loop reads (fast_table.h): 2^width entries,
// each root entry as `pack` makes it, filled whole (a narrower root
// repeated) when the code is not empty and its root is no wider than that;
// `filled` says whether they were (false on every result but 0 and 1).
struct PackedRoot {
    uint32_t *entries;
    uint32_t width;
    uint32_t (*pack)(const DecodeEntry &entry);
    bool filled;
};

// Builds the decoding tables of the canonical code given by n code lengths
// (0..16, 0 = no code; n <= 288). Symbols below direct_count decode as
// plain symbols (action 16; symbol 256 as action 15); a symbol s at or above
// it takes value bases[s - direct_count] and action extras[s - direct_count]
// (low 8 bits). *lookup_bits carries the preferred root width in and the
// root width used out. Any chain already in *slot is released first. With
// `packed`, also fills its copy of the root (above).
// Returns 0: built (complete, empty or a single one-bit code); 1: built but
// incomplete (unassigned codes decode as action 99); 2: over-subscribed,
// nothing built; -1: memory exhausted, error_code 2, nothing kept. On 2 and
// -1 the slot is empty; for an empty code the slot is empty and the width 0.
enum TableBuildResult : int {
    kTableBuilt = 0,           // complete, empty, or a single one-bit code
    kTableIncomplete = 1,      // built; unassigned codes decode as action 99
    kTableOversubscribed = 2,  // nothing built
    kTableNoMemory = -1,       // nothing kept, error_code 2
};
TableBuildResult build_decode_table(const uint16_t *lengths, unsigned n, unsigned direct_count,
                                    const uint16_t *bases, const uint16_t *extras, DecodeEntry **slot,
                                    uint16_t *lookup_bits, PackedRoot *packed = nullptr);

// Releases every table of the chain in *slot and empties the slot; an empty
// slot stays empty.
void release_table_chain(DecodeEntry **slot);

// The width of a table (as recorded in its leading entry) and the next
// table of its chain, or null; for tests and checks.
unsigned table_width(const DecodeEntry *table);
const DecodeEntry *next_table_in_chain(const DecodeEntry *table);

}  // namespace decompressor
