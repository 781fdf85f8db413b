// The container side of the stream interface: gzip and zip headers with
// detection, the stored-entry copy, the trailer, data descriptors and the
// record after a zip entry, and the interface's order of calls.
#include <gtest/gtest.h>

#include <functional>

#include "common/crc32.h"
#include "common/error_code.h"
#include "common/memory.h"
#include "decompress/decompressor.h"
#include "decompress/state.h"
#include "decompress/stream_builder.h"

namespace {

Bytes text_of(const char *text)
{
    return Bytes(text, text + std::char_traits<char>::length(text));
}


// The header goes in unchecked, so a case can set a flag that the reader must refuse. The deflate
// data, CRC-32 and length that follow are right for plain, which leaves the header as the one
// possible reason for a failure.
Bytes gzip_with_header(const Bytes &header, const Bytes &plain)
{
    Bytes out = header;
    Bytes body = fixed_deflate(plain);
    out.insert(out.end(), body.begin(), body.end());
    put_le32(out, crc_of(plain));
    put_le32(out, uint32_t(plain.size()));
    return out;
}

// Four bytes that, appended to prefix, give data whose CRC-32 is target.
Bytes bytes_forcing_crc(const Bytes &prefix, uint32_t target)
{
    // The usual byte-wise table for the reflected CRC-32 polynomial. Its 256 entries all differ in
    // their top byte, and the walk back below depends on that.
    uint32_t table[256];
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    // Walk back from the final register to find the four table indices.
    uint32_t reg = ~target;
    uint8_t index[4];
    // The top byte of the register comes only from the table entry used in the last step, so it
    // names that entry. Undoing the step leaves the low byte unknown (0 here), but four steps look
    // only at top bytes that are still known.
    for (int i = 3; i >= 0; --i) {
        for (uint32_t k = 0; k < 256; ++k) {
            if ((table[k] >> 24) == (reg >> 24)) {
                index[i] = uint8_t(k);
                reg = (reg ^ table[k]) << 8;
                break;
            }
        }
    }
    uint32_t forward = ~crc_of(prefix);
    Bytes out;
    for (int i = 0; i < 4; ++i) {
        // A CRC step picks its entry by (register ^ byte) & 0xFF, so the byte that leads to a
        // wanted index is the register's low byte ^ index. Feeding it then moves the register on
        // exactly as the walk back assumed.
        uint8_t b = uint8_t((forward ^ index[i]) & 0xFF);
        out.push_back(b);
        forward = table[(forward ^ b) & 0xFF] ^ (forward >> 8);
    }
    return out;
}

// One input and the selector it is opened with. In the table, selector 1 takes zip only and 2
// takes gzip only, while 0 and 99 both detect the container.
struct HeaderCase {
    const char *name;
    std::function<Bytes()> make;
    uint8_t selector;
    ErrorCode read_error;  // 0: expands to "payload" and verifies
};

const Bytes payload = text_of("payload");

// Error 3 stands for a start that is neither container or not the selected one, 4 for a method or
// flag that is refused, 5 for input that ends further on in the header. Input that ends right
// before the gzip method or the zip flags also gives 4. The zip name and extra field may have
// 65505 bytes together: with the 30 fixed bytes that makes 65535, and one byte more gives 5.
const HeaderCase header_cases[] = {
    {"gzip_plain", [] { return make_gzip(fixed_deflate(payload), payload); }, 0, 0},
    {"gzip_selector_2", [] { return make_gzip(fixed_deflate(payload), payload); }, 2, 0},
    {"gzip_selector_99_detects", [] { return make_gzip(fixed_deflate(payload), payload); }, 99, 0},
    {"gzip_ftext", [] { return gzip_with_header({0x1F, 0x8B, 8, 0x01, 0, 0, 0, 0, 0, 3}, payload); }, 0, 0},
    {"gzip_extra_name_comment",
     [] {
         // The flags 0x1C announce extra field (4), name (8) and comment (16), which must follow
         // in that order. The extra field starts with its length, 4 and 0 in little-endian order;
         // name and comment each end with a zero byte.
         Bytes h = {0x1F, 0x8B, 8, 0x1C, 1, 2, 3, 4, 0, 3, 4, 0, 'x', 'x', 'x', 'x'};
         for (uint8_t c : text_of("name"))
             h.push_back(c);
         h.push_back(0);
         for (uint8_t c : text_of("comment"))
             h.push_back(c);
         h.push_back(0);
         return gzip_with_header(h, payload);
     },
     0, 0},
    {"gzip_fhcrc", [] { return gzip_with_header({0x1F, 0x8B, 8, 0x02, 0, 0, 0, 0, 0, 3}, payload); }, 0, 4},
    {"gzip_reserved_0x20", [] { return gzip_with_header({0x1F, 0x8B, 8, 0x20, 0, 0, 0, 0, 0, 3}, payload); }, 0, 4},
    {"gzip_reserved_0x80", [] { return gzip_with_header({0x1F, 0x8B, 8, 0x80, 0, 0, 0, 0, 0, 3}, payload); }, 0, 4},
    {"gzip_cm_0", [] { return gzip_with_header({0x1F, 0x8B, 0, 0, 0, 0, 0, 0, 0, 3}, payload); }, 0, 4},
    {"gzip_only_magic", [] { return Bytes{0x1F, 0x8B}; }, 0, 4},
    {"gzip_ends_in_mtime", [] { return Bytes{0x1F, 0x8B, 8, 0, 0, 0}; }, 0, 5},
    {"gzip_ends_in_name", [] { return Bytes{0x1F, 0x8B, 8, 0x08, 0, 0, 0, 0, 0, 3, 'a', 'b'}; }, 0, 5},
    {"gzip_ends_in_extra", [] { return Bytes{0x1F, 0x8B, 8, 0x04, 0, 0, 0, 0, 0, 3, 9, 0, 1}; }, 0, 5},
    {"one_byte_of_magic", [] { return Bytes{0x1F}; }, 0, 3},
    {"empty_file", [] { return Bytes{}; }, 0, 3},
    {"zip_end_record_start", [] { return Bytes{0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0}; }, 0, 3},
    {"zip_magic_cut_short", [] { return Bytes{0x50, 0x4B, 0x03}; }, 0, 3},
    {"pk_then_gzip_magic", [] { return Bytes{0x50, 0x4B, 0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3}; }, 0, 3},
    {"gzip_given_selector_1", [] { return make_gzip(fixed_deflate(payload), payload); }, 1, 3},
    {"zip_given_selector_2", [] { return make_zip(fixed_deflate(payload), payload, {}); }, 2, 3},
    {"zip_deflated", [] { return make_zip(fixed_deflate(payload), payload, {}); }, 0, 0},
    {"zip_selector_1", [] { return make_zip(fixed_deflate(payload), payload, {}); }, 1, 0},
    {"zip_stored", [] { return make_zip(payload, payload, ZipOptions{0, 0, true, 1, 0, 0x02014B50}); }, 0, 0},
    {"zip_accepted_flags",
     [] { return make_zip(fixed_deflate(payload), payload, ZipOptions{8, 0xE006, true, 1, 0, 0x02014B50}); }, 0, 0},
    {"zip_flag_0x0001",
     [] { return make_zip(fixed_deflate(payload), payload, ZipOptions{8, 0x0001, true, 1, 0, 0x02014B50}); }, 0, 4},
    {"zip_flag_0x0800",
     [] { return make_zip(fixed_deflate(payload), payload, ZipOptions{8, 0x0800, true, 1, 0, 0x02014B50}); }, 0, 4},
    {"zip_flag_0x1000",
     [] { return make_zip(fixed_deflate(payload), payload, ZipOptions{8, 0x1000, true, 1, 0, 0x02014B50}); }, 0, 4},
    {"zip_method_12",
     [] { return make_zip(fixed_deflate(payload), payload, ZipOptions{12, 0, true, 1, 0, 0x02014B50}); }, 0, 4},
    {"zip_name_and_extra_65505",
     [] { return make_zip(fixed_deflate(payload), payload, ZipOptions{8, 0, true, 65000, 505, 0x02014B50}); }, 0, 0},
    {"zip_name_and_extra_65506",
     [] { return make_zip(fixed_deflate(payload), payload, ZipOptions{8, 0, true, 65000, 506, 0x02014B50}); }, 0, 5},
    {"zip_ends_in_name", [] { return truncate_at(make_zip(payload, payload, ZipOptions{0, 0, true, 10, 0, 0x02014B50}), 35); }, 0, 5},
    {"zip_ends_in_version", [] { return Bytes{0x50, 0x4B, 0x03, 0x04, 20}; }, 0, 5},
    {"zip_ends_at_flags", [] { return Bytes{0x50, 0x4B, 0x03, 0x04, 20, 0}; }, 0, 4},
    {"zip_descriptor_with_signature",
     [] { return make_zip(fixed_deflate(payload), payload, ZipOptions{8, 0x0008, true, 1, 0, 0x02014B50}); }, 0, 0},
    {"zip_descriptor_without_signature",
     [] { return make_zip(fixed_deflate(payload), payload, ZipOptions{8, 0x0008, false, 1, 0, 0x02014B50}); }, 0, 0},
};

TEST(containers, headers_and_detection)
{
    for (const HeaderCase &c : header_cases) {
        SCOPED_TRACE(c.name);
        // Counted before the stream is opened, so that the check at the end of the round also
        // shows blocks left behind by a header that was refused.
        long held = held_memory_blocks();
        Bytes data = c.make();
        Expansion e = expand_memory(data, 1024, c.selector);
        if (c.read_error == 0) {
            EXPECT_FALSE(e.read_failed) << "error " << e.read_error;
            EXPECT_EQ(e.output, payload);
            EXPECT_EQ(e.end, 0);
            EXPECT_EQ(e.end_error, 0);
        } else {
            EXPECT_TRUE(e.read_failed);
            EXPECT_EQ(e.read_error, c.read_error);
            // A header is judged before any data is delivered, so a refused one must leave the
            // output empty.
            EXPECT_TRUE(e.output.empty());
        }
        EXPECT_EQ(held_memory_blocks(), held);
    }
}

// Cases of decompress_end: what the trailer, the descriptor or the next
// record say, and the state the stream is in.
struct EndCase {
    const char *name;
    std::function<Bytes()> make;
    int16_t end;
    ErrorCode end_error;
};

// The gzip trailer is the last 8 bytes, CRC-32 first and length second, so the byte 8 from the end
// is the low byte of the CRC. This holds only while nothing follows the member.
Bytes with_crc_byte_flipped(Bytes gz)
{
    gz[gz.size() - 8] ^= 0x40;
    return gz;
}

// Counting from the end, 4 is the low byte of the length and 1 its high byte. For the 7-byte
// payload the length then reads 6 or 0x01000007, so a comparison of the low bytes alone would miss
// the second.
Bytes with_size_byte_flipped(Bytes gz, size_t from_end)
{
    gz[gz.size() - from_end] ^= 0x01;
    return gz;
}

// The end gives -1 for a failed check, 0 for a plain end, 7 when another member or entry follows
// and 6 when the zip end record does; for 6 and 7 the error code has the same value. The CRC is
// judged before the size, which is why a trailer that is missing altogether gives 9 and not 8.
const EndCase end_cases[] = {
    {"gzip_bad_crc", [] { return with_crc_byte_flipped(make_gzip(fixed_deflate(payload), payload)); }, -1, 9},
    {"gzip_isize_low_byte", [] { return with_size_byte_flipped(make_gzip(fixed_deflate(payload), payload), 4); },
     -1, 8},
    {"gzip_isize_high_byte", [] { return with_size_byte_flipped(make_gzip(fixed_deflate(payload), payload), 1); },
     -1, 8},
    {"gzip_then_second_member",
     [] {
         Bytes a = make_gzip(fixed_deflate(payload), payload);
         Bytes b = a;
         a.insert(a.end(), b.begin(), b.end());
         return a;
     },
     7, 7},
    {"gzip_then_other_bytes",
     [] {
         Bytes a = make_gzip(fixed_deflate(payload), payload);
         // Only the first byte of the gzip magic matches, so these two bytes count as something
         // other than a member and the end stays 0.
         a.push_back(0x1F);
         a.push_back(0x00);
         return a;
     },
     0, 0},
    {"gzip_trailer_missing",
     [] { return truncate_at(make_gzip(fixed_deflate(payload), payload), 10 + fixed_deflate(payload).size()); }, -1, 9},
    {"zip_then_local_header",
     [] { return make_zip(fixed_deflate(payload), payload, ZipOptions{8, 0, true, 1, 0, 0x04034B50}); }, 7, 7},
    {"zip_then_end_record",
     [] { return make_zip(fixed_deflate(payload), payload, ZipOptions{8, 0, true, 1, 0, 0x06054B50}); }, 6, 6},
    {"zip_then_nothing", [] { return truncate_at(make_zip(fixed_deflate(payload), payload, {}), 0xFFFF); }, 0, 0},
    {"zip_descriptor_wrong_crc",
     [] {
         Bytes z = make_zip(fixed_deflate(payload), payload, ZipOptions{8, 0x0008, true, 1, 0, 0x02014B50});
         // From the end backwards lie the next record's signature (4 bytes), the uncompressed
         // size, the compressed size and the CRC, so the CRC starts 16 bytes from the end.
         z[z.size() - 16] ^= 1;
         return z;
     },
     -1, 9},
    {"zip_descriptor_wrong_size",
     [] {
         Bytes z = make_zip(fixed_deflate(payload), payload, ZipOptions{8, 0x0008, true, 1, 0, 0x02014B50});
         // By the same count the uncompressed size starts 8 bytes from the end.
         z[z.size() - 8] ^= 1;
         return z;
     },
     -1, 8},
    {"zip_descriptor_without_signature_wrong_crc",
     [] {
         Bytes z = make_zip(fixed_deflate(payload), payload, ZipOptions{8, 0x0008, false, 1, 0, 0x02014B50});
         // The descriptor's own signature would stand in front of the CRC, so leaving it out does
         // not move the CRC's distance from the end.
         z[z.size() - 16] ^= 1;
         return z;
     },
     -1, 9},
    {"zip_stored_with_descriptor_and_size_0",
     [] { return make_zip(payload, payload, ZipOptions{0, 0x0008, true, 1, 0, 0x02014B50}); }, -1, 9},
};

TEST(containers, trailers_and_next_records)
{
    for (const EndCase &c : end_cases) {
        SCOPED_TRACE(c.name);
        Bytes data = c.make();
        Expansion e = expand_memory(data);
        // The deflate data is intact in each case, so the reads succeed and a wrong trailer or
        // descriptor shows only in decompress_end.
        EXPECT_FALSE(e.read_failed) << "error " << e.read_error;
        EXPECT_EQ(e.end, c.end);
        EXPECT_EQ(e.end_error, c.end_error);
    }
}

// The descriptor without signature whose CRC-32 equals the signature's value.
TEST(containers, descriptor_crc_equal_to_the_signature)
{
    Bytes plain = text_of("forced crc: ");
    Bytes tail = bytes_forcing_crc(plain, 0x08074B50);
    plain.insert(plain.end(), tail.begin(), tail.end());
    // Checks the helper itself: with another CRC the cases below would pass without meeting the
    // ambiguity they are meant for.
    ASSERT_EQ(crc_of(plain), 0x08074B50u);
    // Without a signature the descriptor begins with a CRC that looks like one; with a signature
    // the same four bytes come twice in a row. The first word alone cannot tell the two forms
    // apart, so the reader has to go by the words after it.
    for (bool signature : {false, true}) {
        SCOPED_TRACE(signature);
        Bytes z = make_zip(fixed_deflate(plain), plain, ZipOptions{8, 0x0008, signature, 1, 0, 0x02014B50});
        Expansion e = expand_memory(z);
        EXPECT_EQ(e.output, plain);
        EXPECT_EQ(e.end, 0);
    }
}

TEST(containers, stored_entry_of_size_0)
{
    Bytes z = make_zip(Bytes{}, Bytes{}, ZipOptions{0, 0, true, 1, 0, 0x02014B50});
    set_memory_source(z);
    ASSERT_EQ(decompress_begin(memory_source, 0), 0);
    uint8_t buffer[8];
    // The first read already finds the end, and a read after the end gives 0 again and not an
    // error. The end call must still verify the entry.
    EXPECT_EQ(decompress_read(buffer, 8), 0);
    EXPECT_EQ(decompress_read(buffer, 8), 0);
    EXPECT_EQ(decompress_end(), 0);
}

TEST(containers, stored_entry_read_in_chunks_of_1024)
{
    // One size ends in a short read (3000 = 1024 + 1024 + 952), the other on a full one (4096 = 4
    // * 1024), where only the next read's 0 tells that the data is over. The loop reads on past
    // the end to see that 0 repeated.
    for (size_t size : {size_t(3000), size_t(4096)}) {
        SCOPED_TRACE(size);
        Bytes plain = make_sample(SampleKind::random, size, 8);
        Bytes z = make_zip(plain, plain, ZipOptions{0, 0, true, 1, 0, 0x02014B50});
        set_memory_source(z);
        ASSERT_EQ(decompress_begin(memory_source, 0), 0);
        Bytes buffer(1024), out;
        std::vector<uint16_t> counts;
        for (int i = 0; i < 6; ++i) {
            uint16_t n = decompress_read(buffer.data(), 1024);
            counts.push_back(n);
            // The failure value is not a byte count, so it is taken as 0 here; used as a length it
            // could run past the buffer.
            out.insert(out.end(), buffer.begin(), buffer.begin() + (n == kFailed16 ? 0 : n));
        }
        std::vector<uint16_t> expected =
            size == 3000 ? std::vector<uint16_t>{1024, 1024, 952, 0, 0, 0} : std::vector<uint16_t>{1024, 1024, 1024, 1024, 0, 0};
        EXPECT_EQ(counts, expected);
        EXPECT_EQ(out, plain);
        EXPECT_EQ(decompress_end(), 0);
    }
}

TEST(containers, stored_entry_cut_short_fails_with_6)
{
    Bytes plain = make_sample(SampleKind::random, 3000, 8);
    // The data starts at 31, after 30 fixed header bytes and a name of one byte, so 2500 of the
    // 3000 bytes are left.
    Bytes z = truncate_at(make_zip(plain, plain, ZipOptions{0, 0, true, 1, 0, 0x02014B50}), 31 + 2500);
    Expansion e = expand_memory(z);
    EXPECT_TRUE(e.read_failed);
    EXPECT_EQ(e.read_error, 6);
}

TEST(containers, end_right_after_begin_gives_1)
{
    Bytes gz = make_gzip(fixed_deflate(payload), payload);
    set_memory_source(gz);
    long held = held_memory_blocks();
    ASSERT_EQ(decompress_begin(memory_source, 0), 0);
    // The container header is read by the first decompress_read and not by begin, so at this point
    // there is no entry to finish, and the end fails.
    EXPECT_EQ(decompress_end(), -1);
    EXPECT_EQ(error_code, 1);
    // Less is allowed too, since blocks left over from an earlier stream may have been counted in
    // held and released since.
    EXPECT_LE(held_memory_blocks(), held);
}

TEST(containers, read_on_a_closed_stream_gives_1)
{
    Bytes gz = make_gzip(fixed_deflate(payload), payload);
    set_memory_source(gz);
    ASSERT_EQ(decompress_begin(memory_source, 0), 0);
    // This end fails as in the test above but closes the stream all the same, so the read and the
    // second end below must both be refused.
    decompress_end();
    uint8_t buffer[4];
    EXPECT_EQ(decompress_read(buffer, 4), kFailed16);
    EXPECT_EQ(error_code, 1);
    EXPECT_EQ(decompress_end(), -1);
    EXPECT_EQ(error_code, 1);
}

// A stored block of 5000 bytes, read in pieces, then ended at different
// points of its final block.
TEST(containers, end_while_the_final_block_is_in_progress)
{
    Bytes plain = make_sample(SampleKind::text, 5000, 3);
    // With 0 bytes read the final block has not begun, and with 4995 of 5000 read five bytes are
    // still owed: both ends give 7, as the caller stopped early. With all 5000 read only the end
    // of the data is unnoticed, so decompress_end finds it itself, checks the trailer and gives 0.
    struct Case {
        const char *name;
        uint16_t first_read;
        int16_t end;
        ErrorCode error;
    } cases[] = {
        {"final_block_not_begun", 0, 7, 7},
        {"five_bytes_undelivered", 4995, 7, 7},
        {"all_delivered_end_not_noticed", 5000, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter w;
        // This empty block gives a read of 0 bytes something to get through while the final block
        // stays untouched.
        write_stored_block(w, false, Bytes{});
        write_stored_block(w, true, plain);
        Bytes gz = make_gzip(w.finish(), plain);
        set_memory_source(gz);
        ASSERT_EQ(decompress_begin(memory_source, 0), 0);
        Bytes buffer(5000);
        if (c.first_read > 0) {
            ASSERT_EQ(decompress_read(buffer.data(), c.first_read), c.first_read);
        } else {
            ASSERT_EQ(decompress_read(buffer.data(), 0), 0);  // the header, and the empty first block
        }
        EXPECT_EQ(decompress_end(), c.end);
        EXPECT_EQ(error_code, c.error);
    }
}

TEST(containers, window_memory_exhausted_at_begin)
{
    long held = held_memory_blocks();
    // The argument is how many allocations still succeed, so 0 makes the very first one fail,
    // which is the window. -1 lifts the limit again.
    fail_allocation_after(0);
    uint16_t result = decompress_begin(memory_source, 0);
    fail_allocation_after(-1);
    // Unlike read and end, which report failure by a special value, begin returns the error code
    // itself and also stores it in error_code.
    EXPECT_EQ(result, 2);
    EXPECT_EQ(error_code, 2);
    EXPECT_EQ(held_memory_blocks(), held);
}

// Every table allocation of a fixed and a dynamic block failing in turn:
// the read fails with 2, nothing stays held after the next begin.
TEST(containers, table_memory_exhausted_in_blocks)
{
    Bytes plain = make_sample(SampleKind::text, 20000, 6);
    Bytes gz = make_gzip(fixed_deflate(plain), plain);
    long held = held_memory_blocks();
    // Three allocations are enough for this stream. With k = 1 only the window is granted and the
    // literal/length table fails; with k = 2 the distance table fails; from k = 3 on nothing is
    // refused and the read succeeds.
    for (long k = 1; k < 6; ++k) {
        SCOPED_TRACE(k);
        set_memory_source(gz);
        fail_allocation_after(k);  // the window is the first allocation
        Expansion e = expand_memory(gz, 1024, 0, false);
        fail_allocation_after(-1);
        if (k <= 2) {  // the window, the literal/length table, then the distance table
            EXPECT_TRUE(e.read_failed);
            EXPECT_EQ(e.read_error, 2);
        } else {
            EXPECT_FALSE(e.read_failed);
        }
        // A failed read may leave the window or a table held until the next begin releases them.
        // The count is therefore compared only after another stream was opened and closed, and
        // held can stay the same for all rounds.
        set_memory_source(gz);
        ASSERT_EQ(decompress_begin(memory_source, 0), 0);
        decompress_end();
        EXPECT_EQ(held_memory_blocks(), held);
    }
}

}  // namespace

namespace {

// Ending a stream whose read failed inside the final block: the drain must
// start with nothing pending (the failed read's bytes are never delivered)
// and fail the same way.
TEST(containers, end_after_a_failed_read_in_the_final_block)
{
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    for (int i = 0; i < 40; ++i)
        w.fixed_literal('a' + i % 26);
    // The fixed code has a code for symbol 286, but no match length belongs to it, so the decoder
    // can read the symbol and must then refuse it.
    w.fixed_literal(286);
    // Bits to spare after the bad symbol, so that decoding reaches it before the input runs out.
    w.bits(0, 16);
    Bytes gz = make_gzip(w.finish(), Bytes{});
    set_memory_source(gz);
    ASSERT_EQ(decompress_begin(memory_source, 0), 0);
    uint8_t buffer[1024];
    // The read fails as a whole: the 40 literals decoded before the bad symbol are not reported as
    // a short count.
    EXPECT_EQ(decompress_read(buffer, sizeof buffer), kFailed16);
    EXPECT_EQ(error_code, 6);
    // The final block has begun, so the end tries to decode the rest of it and meets the same
    // error again.
    EXPECT_EQ(decompress_end(), -1);
    EXPECT_EQ(error_code, 6);
}

}  // namespace

namespace {

// A zip entry of plain whose data descriptor has the Zip64 form: 8-byte
// sizes, the uncompressed one given by size (normally plain's size).
Bytes zip_with_zip64_descriptor(const Bytes &plain, bool signature, uint64_t size)
{
    Bytes data = fixed_deflate(plain);
    // Cutting after the 30 fixed bytes, the one-byte name and the data keeps a header that
    // announces a descriptor, but drops the short descriptor and the next record's signature. The
    // longer form is then written in their place.
    Bytes out = truncate_at(make_zip(data, plain, ZipOptions{8, 0x0008, signature, 1, 0, 0x02014B50}),
                            30 + 1 + data.size());
    if (signature)
        put_le32(out, 0x08074B50);
    put_le32(out, crc_of(plain));
    put_le32(out, uint32_t(data.size()));
    // The high half of the compressed size. In the short form the uncompressed size stands here, 7
    // for the payload, so the 0 is what marks the 8-byte form.
    put_le32(out, 0);
    put_le32(out, uint32_t(size));
    put_le32(out, uint32_t(size >> 32));
    // The signature of a central directory header, so that the reader finds an ordinary next
    // record right after the longer descriptor.
    put_le32(out, 0x02014B50);
    return out;
}

}  // namespace

// Writers put 8-byte sizes into the descriptor once an entry reaches 4 GiB
// (and may do so earlier); the form is told by the value after the first
// half of the compressed size.
TEST(containers, zip64_data_descriptor)
{
    // With this CRC both questions arise at once: whether a signature is present and how wide the
    // sizes are.
    Bytes forced = text_of("forced crc: ");
    Bytes tail = bytes_forcing_crc(forced, 0x08074B50);
    forced.insert(forced.end(), tail.begin(), tail.end());
    struct Case {
        const char *name;
        Bytes plain;
        bool signature;
        // Goes into the descriptor as all 64 bits. One case adds 1 << 32, which leaves the low
        // half right, so it fails only if the high half is compared as well.
        uint64_t recorded_size;
        int16_t end;
        ErrorCode end_error;
    } cases[] = {
        {"with_signature", payload, true, payload.size(), 0, 0},
        {"without_signature", payload, false, payload.size(), 0, 0},
        {"crc_equal_to_the_signature", forced, false, forced.size(), 0, 0},
        {"crc_equal_to_the_signature_with_signature", forced, true, forced.size(), 0, 0},
        {"size_off_in_the_high_half", payload, true, payload.size() + (uint64_t(1) << 32), -1, 8},
        {"size_off_in_the_low_half", payload, true, payload.size() + 1, -1, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Expansion e = expand_memory(zip_with_zip64_descriptor(c.plain, c.signature, c.recorded_size));
        EXPECT_FALSE(e.read_failed) << "error " << e.read_error;
        EXPECT_EQ(e.output, c.plain);
        EXPECT_EQ(e.end, c.end);
        EXPECT_EQ(e.end_error, c.end_error);
    }
}

namespace {

// A member cut short inside its trailer fails even where the bytes past
// the end would read as the missing ones (0xFF each). The output of
// 0xFF0000xx bytes that such an ISIZE needs is stood in for by setting the
// engine's count of delivered bytes before the end.
TEST(containers, trailer_cut_short_never_verifies)
{
    const Bytes plain = text_of("payload");
    // For the 7 payload bytes this is 0xFF000007, stored as 07 00 00 FF. With the last byte cut
    // off, a reader that took 0xFF for a missing byte would arrive at the right length.
    const uint32_t stood_in_total = 0xFF000000u | uint32_t(plain.size());
    struct Case {
        // Counted from the end of the 8-byte trailer: 1 and 4 reach only into the length, while 5
        // also takes the last byte of the CRC, which is judged first. With 0 the stream must
        // verify, which shows that the count set below and the trailer agree.
        const char *name;
        size_t cut;               // bytes cut off the end of the member
        uint32_t isize;           // ISIZE written into the trailer
        uint16_t end_error;       // error_code after decompress_end
    } cases[] = {
        {"last ISIZE byte missing, ISIZE's top byte 0xFF", 1, stood_in_total, kErrorBadSize},
        {"whole ISIZE missing", 4, stood_in_total, kErrorBadSize},
        {"last CRC byte missing", 5, stood_in_total, kErrorBadCrc},
        {"nothing missing", 0, stood_in_total, kErrorNone},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes gz = make_gzip(fixed_deflate(plain), plain);
        // Takes off the length that make_gzip wrote, 7, so that the case's own can follow the CRC.
        gz.resize(gz.size() - 4);
        put_le32(gz, c.isize);
        gz = truncate_at(gz, gz.size() - c.cut);
        set_memory_source(gz);
        ASSERT_EQ(decompress_begin(memory_source, 0), 0);
        uint8_t buffer[64];
        // The buffer is larger than the payload, so one read delivers everything and the count set
        // next is not changed by further output.
        ASSERT_EQ(decompress_read(buffer, sizeof buffer), plain.size());
        // Has to come after the read, which counts its own bytes here, and before the end, which
        // compares this count with the trailer's length.
        decompressor::decompressor_state.output_total = stood_in_total;
        EXPECT_EQ(decompress_end(), c.end_error == kErrorNone ? 0 : -1);
        EXPECT_EQ(error_code, c.end_error);
    }
}

// A zip data descriptor cut short fails the same way.
TEST(containers, descriptor_cut_short_never_verifies)
{
    const Bytes plain = text_of("payload");
    for (bool signature : {true, false}) {
        SCOPED_TRACE(signature);
        Bytes zip = make_zip(fixed_deflate(plain), plain, ZipOptions{8, 0x0008, signature, 1, 0, 0x02014B50});
        zip.resize(zip.size() - 4);  // the next record's signature
        // Without a signature the descriptor has 12 bytes, so the last cut removes it entirely;
        // with one it has 16, and the signature alone is left.
        for (size_t cut = 1; cut <= 12; ++cut) {
            SCOPED_TRACE(cut);
            Expansion e = expand_memory(truncate_at(zip, zip.size() - cut));
            EXPECT_FALSE(e.read_failed);
            EXPECT_EQ(e.end, -1);
            // Which of the two errors appears depends on whether the cut reaches the CRC or only
            // the sizes, so either is accepted; what matters is that no cut verifies.
            EXPECT_TRUE(e.end_error == kErrorBadCrc || e.end_error == kErrorBadSize) << e.end_error;
        }
    }
}

}  // namespace
