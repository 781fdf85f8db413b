// The checks behind the fuzz targets (contracts in fuzz_cases.h).
//
// The decompressor is fed from memory through a ByteSource that counts the
// bytes it hands out (and once more through a BlockSource in blocks of
// varied sizes, which must give exactly the same run; expand_all_members
// too must expand the stream alike through both kinds of source), so that
// after a successful end the trailer can be found as the last bytes taken:
// a gzip member's CRC32 and ISIZE are the last 8 bytes (or end up to two
// bytes earlier), a zip entry is followed by the 4-byte central directory
// signature, and its descriptor's CRC-32 and uncompressed size sit 16 and 8
// bytes before the end (the same for the layouts with and without
// signature). The CRC-32 here is a bitwise one, independent of the
// library's table. When the library is built with KSPACK_FUZZ_SKIP_CRC it
// does not compare the CRC-32, and the checks then leave it out as well.
#include "fuzz_cases.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/callbacks.h"
#include "common/error_code.h"
#include "common/memory.h"
#include "compress/compressor.h"
#include "compress/parallel.h"
#include "compress/state.h"
#include "decompress/central_directory.h"
#include "decompress/decompressor.h"
#include "exports/expand_stream.h"
#include "kspack16.h"

namespace {

using Bytes = std::vector<uint8_t>;

#ifdef KSPACK_FUZZ_SKIP_CRC
constexpr bool kLibraryComparesCrc = false;
#else
constexpr bool kLibraryComparesCrc = true;
#endif

// Reads beyond this many calls per run are not followed (a one-byte read
// pattern over a large expansion); such a run is ended early and compared
// with nothing.
constexpr size_t kMaxReadCalls = 200000;

uint32_t compute_crc32(const uint8_t *data, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

uint32_t load_u32le(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A small deterministic generator for read and piece sizes.
struct SizeStream {
    uint32_t state;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

// The in-memory ByteSource.
struct MemorySource {
    const uint8_t *data;
    size_t size;
    size_t taken;     // real bytes handed out
    size_t past_end;  // -1 results handed out
};
MemorySource source_state;

int read_memory_source()
{
    if (source_state.taken < source_state.size)
        return source_state.data[source_state.taken++];
    ++source_state.past_end;
    return -1;
}

void set_source(const uint8_t *data, size_t size)
{
    source_state = MemorySource{data, size, 0, 0};
}

// The in-memory BlockSource: the same bytes in blocks of varied sizes.
struct MemoryBlocks {
    const uint8_t *data;
    size_t size;
    size_t handed;    // bytes handed over in blocks
    SizeStream sizes;
    bool small;       // blocks of 1..24 bytes, else of 1..70000
};
MemoryBlocks block_state;

size_t read_memory_blocks(const uint8_t **bytes, void *)
{
    size_t n = 1 + block_state.sizes.next() % (block_state.small ? 24 : 70000);
    if (n > block_state.size - block_state.handed)
        n = block_state.size - block_state.handed;
    *bytes = block_state.data + block_state.handed;
    block_state.handed += n;
    return n;
}

// The in-memory ByteSink of the round trip.
Bytes sink_bytes;
int write_memory_sink(uint16_t byte)
{
    sink_bytes.push_back(uint8_t(byte));
    return 0;
}

enum class ReadPattern { ones, small, large, full };

constexpr uint16_t kLargestRead = 65534;  // 65535 could not be told from a failure

struct ReadPlan {
    ReadPattern pattern;
    SizeStream sizes;
    bool huge = false;  // large reads up to kLargestRead instead of 1024
    uint16_t next() {
        switch (pattern) {
        case ReadPattern::ones: return 1;
        case ReadPattern::small: return uint16_t(1 + sizes.next() % 17);
        case ReadPattern::large: return uint16_t(1 + sizes.next() % (huge ? kLargestRead : 1024));
        case ReadPattern::full: break;
        }
        return 1024;
    }
};

struct StreamRun {
    bool reads_ok = false;       // every read succeeded and the last was short
    bool capped = false;         // stopped after kMaxReadCalls reads
    uint16_t read_error = 0;     // error_code after the failing read
    int16_t end_result = -1;     // decompress_end's result (when called)
    uint16_t end_error = 0;      // error_code after decompress_end
    bool ended = false;          // decompress_end was called
    Bytes output;                // bytes reported by the reads
    size_t taken = 0;            // source bytes taken in all
};

// Reads the stream to its end (or first failure) with the plan's sizes.
void read_stream(StreamRun *run, ReadPlan plan)
{
    static uint8_t buffer[kLargestRead];
    for (size_t calls = 0;; ++calls) {
        if (calls == kMaxReadCalls) {
            run->capped = true;
            return;
        }
        uint16_t wanted = plan.next();
        uint16_t got = decompress_read(buffer, wanted);
        if (got == kFailed16) {
            run->read_error = error_code;
            return;
        }
        if (got > wanted) {
            run->read_error = 0xFFFF;  // reported as a violation by the caller
            return;
        }
        run->output.insert(run->output.end(), buffer, buffer + got);
        if (got < wanted) {
            run->reads_ok = true;
            return;
        }
    }
}

// Reads a begun stream by plan and ends it, unless abandoning a stream
// whose reads failed.
void read_and_end_stream(StreamRun *run, ReadPlan plan, bool abandon)
{
    read_stream(run, plan);
    if (abandon && !run->reads_ok && !run->capped)
        return;
    run->end_result = decompress_end();
    run->end_error = error_code;
    run->ended = true;
}

// One whole stream: begin, reads, and end unless abandon is set and a read
// failed.
StreamRun expand_stream(const uint8_t *stream, size_t size, uint8_t selector, ReadPlan plan, bool abandon)
{
    StreamRun run;
    set_source(stream, size);
    if (decompress_begin(read_memory_source, selector) != 0) {
        run.read_error = error_code;
        return run;
    }
    read_and_end_stream(&run, plan, abandon);
    run.taken = source_state.taken;
    return run;
}

// The same stream, plan and abandoning through the block source.
StreamRun expand_stream_in_blocks(const uint8_t *stream, size_t size, uint8_t selector, ReadPlan plan,
                                  bool abandon, uint32_t block_seed, bool small_blocks)
{
    StreamRun run;
    block_state = MemoryBlocks{stream, size, 0, {block_seed | 1u}, small_blocks};
    if (decompress_begin_blocks(read_memory_blocks, nullptr, selector) != 0) {
        run.read_error = error_code;
        return run;
    }
    read_and_end_stream(&run, plan, abandon);
    return run;
}

// A run through the block source must be the run through the byte source.
std::string compare_with_blocks(const StreamRun &bytes, const StreamRun &blocks)
{
    if (bytes.capped != blocks.capped)
        return "the block source changed where the reads were capped";
    if (bytes.reads_ok != blocks.reads_ok || bytes.read_error != blocks.read_error)
        return "the block source changed the reads' status";
    if (bytes.output != blocks.output)
        return "the block source changed the expanded bytes";
    if (bytes.ended != blocks.ended || bytes.end_result != blocks.end_result || bytes.end_error != blocks.end_error)
        return "the block source changed the end result";
    return "";
}

// expand_all_members over the byte source and over the block source: the
// same outcome and the same bytes written, member after member.
Bytes members_out;
bool collect_members(const uint8_t *bytes, size_t count, void *)
{
    members_out.insert(members_out.end(), bytes, bytes + count);
    return true;
}

int peek_memory_source()
{
    return source_state.taken < source_state.size ? source_state.data[source_state.taken] : -1;
}

// The stream as a file that can be read from its end, for the central
// directory reader.
size_t read_stream_at(uint64_t offset, uint8_t *to, size_t count, void *)
{
    const size_t from = size_t(std::min<uint64_t>(offset, source_state.size));
    const size_t n = std::min(count, source_state.size - from);
    if (n > 0)
        std::memcpy(to, source_state.data + from, n);
    return n;
}

// The reading of kspack unzip: the forms other writers use, the central
// directory read from the end first, the header record, and the header
// read alone; through both kinds of source alike, with the record the
// same and its name ended where it says.
std::string compare_wider_expansions(const uint8_t *stream, size_t size, uint32_t block_seed, bool small_blocks)
{
    set_source(stream, size);
    ZipCentralEntry central{};
    const bool has_central = read_zip_central_entry(read_stream_at, nullptr, size, &central) == CentralFound::found;
    HeaderRecord peeked{};
    peek_header(stream, size, true, &peeked);
    HeaderRecord by_bytes_record{}, by_blocks_record{};
    ExpandOptions options;
    options.other_writers = true;
    options.central = has_central ? &central : nullptr;
    options.first_header = &by_bytes_record;
    ExpandOutcome by_bytes, by_blocks;
    set_source(stream, size);
    members_out.clear();
    expand_all_members(read_memory_source, peek_memory_source, collect_members, nullptr, &by_bytes, options);
    const Bytes bytes_out = members_out;
    options.first_header = &by_blocks_record;
    block_state = MemoryBlocks{stream, size, 0, {block_seed | 1u}, small_blocks};
    members_out.clear();
    expand_all_members_in_blocks(read_memory_blocks, nullptr, collect_members, nullptr, &by_blocks, options);
    if (by_bytes.stop != by_blocks.stop || by_bytes.status != by_blocks.status || bytes_out != members_out ||
        by_bytes.output_bytes != by_blocks.output_bytes)
        return "the wider reading gave another outcome through the block source";
    if (by_bytes_record.filled != by_blocks_record.filled ||
        by_bytes_record.name_length != by_blocks_record.name_length ||
        std::memcmp(by_bytes_record.name, by_blocks_record.name, by_bytes_record.name_length) != 0)
        return "the wider reading recorded another header through the block source";
    if (by_bytes_record.name_length > kRecordedNameMax || by_bytes_record.name[by_bytes_record.name_length] != 0)
        return "the header record's name is not ended where its length says";
    return "";
}

std::string compare_member_expansions(const uint8_t *stream, size_t size, uint32_t block_seed, bool small_blocks)
{
    ExpandOutcome by_bytes;
    set_source(stream, size);
    members_out.clear();
    expand_all_members(read_memory_source, peek_memory_source, collect_members, nullptr, &by_bytes);
    const Bytes bytes_out = members_out;
    ExpandOutcome by_blocks;
    block_state = MemoryBlocks{stream, size, 0, {block_seed | 1u}, small_blocks};
    members_out.clear();
    expand_all_members_in_blocks(read_memory_blocks, nullptr, collect_members, nullptr, &by_blocks);
    if (by_bytes.stop != by_blocks.stop || by_bytes.status != by_blocks.status ||
        by_bytes.container != by_blocks.container || by_bytes.members != by_blocks.members ||
        by_bytes.output_bytes != by_blocks.output_bytes || bytes_out != members_out)
        return "expand_all_members gave another outcome through the block source";
    return compare_wider_expansions(stream, size, block_seed, small_blocks);
}

bool is_prefix(const Bytes &shorter, const Bytes &longer)
{
    return shorter.size() <= longer.size() && std::equal(shorter.begin(), shorter.end(), longer.begin());
}

// expand_all_members decodes into the engine's own window (read in place),
// the 1024-byte reads into the ring; the first member must come out the
// same: all of its bytes when the reads succeeded, else the same failure
// with one output a prefix of the other. reference is a run of the reads
// that detected the container, as expand_all_members does.
std::string compare_in_place_with_ring(const uint8_t *stream, size_t size, const StreamRun &reference)
{
    ExpandOutcome outcome;
    set_source(stream, size);
    members_out.clear();
    expand_all_members(read_memory_source, peek_memory_source, collect_members, nullptr, &outcome);
    if (reference.reads_ok) {
        if (!is_prefix(reference.output, members_out))
            return "the in-place expansion gave other bytes than the ring";
        return "";
    }
    if (outcome.stop != ExpandStop::failed || outcome.status != reference.read_error)
        return "the in-place expansion failed otherwise than the ring";
    if (!is_prefix(members_out, reference.output) && !is_prefix(reference.output, members_out))
        return "the in-place expansion gave other bytes before a failure than the ring";
    return "";
}

// The trailer of a successful stream, as the last bytes taken say it. A
// gzip reader may look at up to two bytes after ISIZE (to see whether a
// second member follows), so the trailer may end 0, 1 or 2 bytes before
// the last byte taken; one of those positions must carry the right values.
std::string check_trailer(const uint8_t *stream, size_t size, uint8_t selector, const StreamRun &run)
{
    const size_t p = run.taken;
    const Bytes &out = run.output;
    const uint32_t out_crc = compute_crc32(out.data(), out.size());
    const bool zip = selector == kContainerZip ||
                     (selector != kContainerGzip && size >= 2 && stream[0] == 'P' && stream[1] == 'K');
    auto matches = [&](uint32_t crc, uint32_t length) {
        return length == uint32_t(out.size()) && (!kLibraryComparesCrc || crc == out_crc);
    };
    if (!zip) {
        if (p < 18 || stream[0] != 0x1F || stream[1] != 0x8B)
            return "gzip success without header and trailer";
        for (size_t end = p; end + 2 >= p && end >= 18; --end)
            if (matches(load_u32le(stream + end - 8), load_u32le(stream + end - 4)))
                return "";
        return "gzip success with a CRC-32 or length other than the trailer's";
    }
    if (p < 34 || load_u32le(stream) != 0x04034B50u)
        return "zip success without local header and next record";
    if (load_u32le(stream + p - 4) != 0x02014B50u)
        return "zip success not followed by a central directory header";
    const bool descriptor = (stream[6] & 0x08) != 0;
    if (descriptor && p < 46)
        return "zip success with no room for a descriptor";
    const uint32_t crc = descriptor ? load_u32le(stream + p - 16) : load_u32le(stream + 14);
    const uint32_t length = descriptor ? load_u32le(stream + p - 8) : load_u32le(stream + 22);
    if (!matches(crc, length))
        return "zip success with a CRC-32 or length other than the recorded ones";
    return "";
}

// Statuses of two runs of one stream must agree, whatever the read sizes.
std::string compare_runs(const StreamRun &a, const StreamRun &b)
{
    if (a.reads_ok != b.reads_ok)
        return "read sizes changed whether the reads succeed";
    if (!a.reads_ok) {
        if (a.read_error != b.read_error)
            return "read sizes changed the failing read's code";
        if (!is_prefix(a.output, b.output) && !is_prefix(b.output, a.output))
            return "read sizes changed the bytes before a failure";
        return "";
    }
    if (a.output != b.output)
        return "read sizes changed the expanded bytes";
    if (a.ended && b.ended && (a.end_result != b.end_result || a.end_error != b.end_error))
        return "read sizes changed the end result";
    return "";
}

std::string temp_directory()
{
    static std::string path;
    if (path.empty()) {
        char pattern[] = "/tmp/kspack-fuzz-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            std::abort();
        path = pattern;
        std::atexit([] {
            std::remove((path + "/cabinet").c_str());
            std::remove((path + "/entry").c_str());
            std::remove((path + "/packed").c_str());
            std::remove((path + "/plain").c_str());
            rmdir(path.c_str());
        });
    }
    return path;
}

bool write_whole_file(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

bool read_whole_file(const std::string &path, Bytes *out)
{
    out->clear();
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    uint8_t buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        out->insert(out->end(), buffer, buffer + got);
    std::fclose(f);
    return true;
}

// What CABREADFILE must do for slot `slot` of the table in data.
struct SliceExpectation {
    bool readable;   // the slice lies inside the file and can be copied
    size_t begin;
    size_t length;
};

SliceExpectation expect_slice(const uint8_t *data, size_t size, uint32_t slots, uint32_t slot)
{
    // Offsets are summed without wrapping; a slot behind a size or a
    // position beyond INT32_MAX cannot be reached (a damaged table).
    uint64_t offset = 4 + 8 * uint64_t(slots);
    bool reachable = true;
    for (uint32_t i = 0; i <= slot; ++i) {
        const uint32_t length = load_u32le(data + 4 + 4 * slots + 4 * i);
        if (offset > uint64_t(INT32_MAX) || length > uint32_t(INT32_MAX))
            reachable = false;
        if (i < slot)
            offset += length;
    }
    const uint32_t length = load_u32le(data + 4 + 4 * slots + 4 * slot);
    // An empty entry needs only a position that a seek accepts, even one
    // past the end of the file.
    const bool readable = reachable && (length == 0 || offset + length <= size);
    return SliceExpectation{readable, size_t(offset), length};
}

}  // namespace

std::string check_decompress_case(const uint8_t *data, size_t size)
{
    if (size < 4)
        return "";
    const uint8_t selector = data[0] % 3;
    const ReadPattern pattern = static_cast<ReadPattern>(data[1] & 3);
    const bool abandon = (data[1] & 4) != 0;
    const uint32_t seed = 0x9E3779B9u ^ (uint32_t(data[2]) << 8 | data[3]);
    const uint8_t *stream = data + 4;
    const size_t stream_size = size - 4;

    const long held_before = held_memory_blocks();
    StreamRun run = expand_stream(stream, stream_size, selector, ReadPlan{pattern, {seed}, (data[1] & 8) != 0}, abandon);
    if (run.read_error == 0xFFFF)
        return "a read reported more bytes than asked for";
    // A fresh stream of the same input with 1024-byte reads; after an
    // abandoned failure it also shows that the next begin recovers.
    StreamRun reference = expand_stream(stream, stream_size, selector, ReadPlan{ReadPattern::full, {1}}, false);
    // The same run through the block source, in blocks of varied sizes.
    StreamRun blocks = expand_stream_in_blocks(stream, stream_size, selector,
                                               ReadPlan{pattern, {seed}, (data[1] & 8) != 0}, abandon,
                                               seed * 2654435761u, (data[1] & 16) != 0);
    if (std::string why = compare_with_blocks(run, blocks); !why.empty())
        return why;
    if (std::string why = compare_member_expansions(stream, stream_size, seed * 2246822519u, (data[1] & 32) != 0);
        !why.empty())
        return why;
    if (abandon) {  // a fresh stream after an abandoned one starts clean
        StreamRun again = expand_stream(stream, stream_size, selector, ReadPlan{ReadPattern::full, {1}}, false);
        if (std::string why = compare_with_blocks(reference, again); !why.empty())
            return why;
    }
    if (held_memory_blocks() != held_before)
        return "memory held after decompress_end";
    if (run.capped || reference.capped)
        return "";
    if (selector == kContainerDetect)
        if (std::string why = compare_in_place_with_ring(stream, stream_size, reference); !why.empty())
            return why;
    if (std::string why = compare_runs(run, reference); !why.empty())
        return why;
    for (const StreamRun *r : {&run, &reference}) {
        if (!r->ended || !r->reads_ok)
            continue;
        if (r->end_result == 0 && r->end_error != 0)
            return "success with an error code set";
        if (r->end_result != 0 && r->end_error == 0)
            return "failure without an error code";
        if (r->end_result == 0)
            if (std::string why = check_trailer(stream, stream_size, selector, *r); !why.empty())
                return why;
    }
    if (!run.reads_ok && run.read_error == 0)
        return "a failed read without an error code";
    return "";
}

#if defined(KSPACK_ENGINE_PER_THREAD)
namespace {

// The many-core compressor's input: plain tiled to at least three small
// segments (copy k with its bytes raised by k when asked, so that repeats
// are not exact), read back in pieces of the fuzzed sizes.
struct TiledInput {
    Bytes bytes;
    size_t at = 0;
    SizeStream sizes{0x9E3779B9u};
};

size_t read_tiled(void *context, uint8_t *buffer, size_t capacity)
{
    TiledInput *in = static_cast<TiledInput *>(context);
    size_t n = std::min({capacity, in->bytes.size() - in->at, size_t(1 + in->sizes.next() % 100000)});
    std::memcpy(buffer, in->bytes.data() + in->at, n);
    in->at += n;
    return n;
}

int append_to_sink(const uint8_t *bytes, size_t length, void *)
{
    sink_bytes.insert(sink_bytes.end(), bytes, bytes + length);
    return 0;
}

// compress_parallel with small segments, a fuzzed lead, overlap and
// thread count, against the stream interface over the same input.
std::string check_parallel_matches_stream(const uint8_t *data, size_t size, const Bytes &plain, int16_t level,
                                          uint16_t container)
{
    if (plain.empty() || container != kContainerGzip)
        return "";
    TiledInput in;
    const size_t want = 3 * 65536 + size_t(data[2]) * 997;
    for (uint8_t k = 0; in.bytes.size() < want; ++k)
        for (uint8_t b : plain)
            in.bytes.push_back(data[3] & 0x20 ? uint8_t(b + k) : b);
    in.bytes.resize(want);
    sink_bytes.clear();
    if (compress_begin_blocks(append_to_sink, nullptr, container, level) != 0)
        return "compress_begin_blocks failed";
    for (size_t at = 0; at < in.bytes.size(); at += 32768) {
        uint16_t n = uint16_t(std::min<size_t>(32768, in.bytes.size() - at));
        if (compress_write(in.bytes.data() + at, n) != n)
            return "compress_write failed";
    }
    if (compress_end_counting() == kFailed64)
        return "compress_end failed";
    const Bytes serial = sink_bytes;
    const compressor::ParallelTuning tuning = {65536, uint32_t(data[2] % 262), 1024 + uint32_t(data[3] % 8) * 512,
                                               false, true};
    const compressor::ParallelTuning before = compressor::set_parallel_tuning(tuning);
    sink_bytes.clear();
    const long held_before = held_memory_blocks();
    uint64_t total = compressor::compress_parallel(read_tiled, &in, append_to_sink, nullptr, container, level,
                                                   2 + data[0] % 3);
    compressor::set_parallel_tuning(before);
    (void)size;
    if (total != sink_bytes.size())
        return "compress_parallel's total differs from the bytes written";
    if (held_memory_blocks() != held_before)
        return "memory held after compress_parallel";
    if (sink_bytes != serial)
        return "compress_parallel wrote other bytes than the stream interface";
    return "";
}

}  // namespace
#endif

std::string check_roundtrip_case(const uint8_t *data, size_t size)
{
    if (size < 4)
        return "";
    const int16_t level = int16_t(1 + data[0] % 9);
    const uint16_t container = (data[1] & 1) ? kContainerZip : kContainerGzip;
    const int pieces = (data[1] >> 1) & 3;
    const uint8_t selector = (data[1] & 8) ? uint8_t(container) : kContainerDetect;
    SizeStream sizes{0x2545F491u ^ data[2]};
    const int repeats = 1 + data[3] % 4;
    Bytes plain;
    for (int i = 0; i < repeats; ++i)
        plain.insert(plain.end(), data + 4, data + size);

    const long held_before = held_memory_blocks();
    sink_bytes.clear();
    if (compress_begin(write_memory_sink, container, level) != 0)
        return "compress_begin failed";
    for (size_t at = 0; at < plain.size();) {
        uint32_t r = sizes.next();
        size_t piece = pieces == 0 ? 1 + r % 16 : pieces == 1 ? 1 + r % 1024 : pieces == 2 ? r % 4 : 65534;
        if (pieces == 2 && piece == 3)
            piece = 1 + r % 65534;  // mostly tiny pieces, some empty, a few huge
        piece = std::min(piece, plain.size() - at);
        if (compress_write(plain.data() + at, uint16_t(piece)) != piece)
            return "compress_write did not take its piece";
        at += piece;
    }
    const uint32_t total = compress_end();
    if (total == kFailed32 || total != sink_bytes.size())
        return "compress_end's total differs from the bytes written";
    if (held_memory_blocks() != held_before)
        return "memory held after compress_end";

    const uint32_t crc = compute_crc32(plain.data(), plain.size());
    const Bytes &packed = sink_bytes;
    const size_t trailer = container == kContainerGzip ? 8 : 84;
    if (packed.size() < trailer + 12)
        return "output too short for its container";
    const uint8_t *tail = packed.data() + packed.size() - trailer + (container == kContainerGzip ? 0 : 4);
    if (load_u32le(tail) != crc || load_u32le(tail + (container == kContainerGzip ? 4 : 8)) != uint32_t(plain.size()))
        return "trailer CRC-32 or size wrong";

    Bytes copy = packed;  // the sink is reused by nothing, but keep the input stable
    set_source(copy.data(), copy.size());
    if (decompress_begin(read_memory_source, selector) != 0)
        return "decompress_begin failed";
    Bytes out;
    uint8_t buffer[1024];
    for (;;) {
        uint16_t got = decompress_read(buffer, sizeof buffer);
        if (got == kFailed16) {
            decompress_end();
            return "expanding our own output failed with code " + std::to_string(error_code);
        }
        out.insert(out.end(), buffer, buffer + got);
        if (got < sizeof buffer)
            break;
    }
    if (decompress_end() != 0)
        return "decompress_end refused our own output with code " + std::to_string(error_code);
    if (out != plain)
        return "the round trip changed the data";
    if (held_memory_blocks() != held_before)
        return "memory held after the round trip";
#if defined(KSPACK_ENGINE_PER_THREAD)
    if ((data[1] & 0x30) == 0x30 && level >= 4)
        return check_parallel_matches_stream(data, size, plain, level, container);
#endif
    return "";
}

std::string check_unzip_case(const uint8_t *data, size_t size)
{
    const std::string dir = temp_directory();
    const std::string source_path = dir + "/packed";
    const std::string destination_path = dir + "/plain";
    if (!write_whole_file(source_path, data, size))
        return "";
    const long held_before = held_memory_blocks();
    const uint16_t status = UNZIP(source_path.c_str(), destination_path.c_str());
    if (status > 11)
        return "UNZIP returned a status outside 0..11";
    // The same bytes through the stream interface, as UNZIP reads them.
    StreamRun reference = expand_stream(data, size, kContainerDetect, ReadPlan{ReadPattern::full, {1}}, false);
    if (held_memory_blocks() != held_before)
        return "memory held after UNZIP and a stream that ended";
    const bool reference_ok = reference.reads_ok && reference.end_result == 0;
    if ((status == 0) != reference_ok)
        return "UNZIP and the stream interface disagree on success";
    if (status == 0) {
        Bytes written;
        if (!read_whole_file(destination_path, &written) || written != reference.output)
            return "UNZIP wrote other bytes than the stream interface delivers";
    } else if (!reference.reads_ok && status != reference.read_error) {
        return "UNZIP reported another code than the failing read";
    }
    return "";
}

std::string check_cabinet_case(const uint8_t *data, size_t size)
{
    const std::string dir = temp_directory();
    const std::string cabinet_path = dir + "/cabinet";
    const std::string entry_path = dir + "/entry";
    if (!write_whole_file(cabinet_path, data, size))
        return "";
    const long held_before = held_memory_blocks();
    CabinetHandle *cabinet = CABOPEN(cabinet_path.c_str(), 0);
    const uint32_t announced = size >= 4 ? load_u32le(data) : 0;
    const uint32_t slots = announced & 0xFFFF;
    const bool fits = size >= 4 && announced >= 1 && announced <= 8191 && size >= 4 + 8 * size_t(slots);
    if (cabinet == nullptr) {
        if (fits)
            return "CABOPEN refused a cabinet whose tables are complete";
        if (held_memory_blocks() != held_before)
            return "memory held after a refused CABOPEN";
        return "";
    }
    if (!fits && announced != 0)
        return "CABOPEN accepted a cabinet whose tables are not complete";
    if (announced == 0) {
        CABCLOSE(cabinet);
        return held_memory_blocks() == held_before ? "" : "memory held after CABCLOSE";
    }

    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < slots; ++i)
        ids.push_back(load_u32le(data + 4 + 4 * i));
    // The first 64 slots in table order, then identifiers in no slot.
    std::vector<uint32_t> asked(ids.begin(), ids.begin() + std::min<size_t>(ids.size(), 64));
    for (uint32_t probe : {0u, 0xFFFFFFFFu, 0x12345678u, 0x80000000u})
        asked.push_back(probe);
    Bytes old_entry;
    Bytes got;
    int step = 0;
    for (uint32_t id : asked) {
        const bool append = (step++ % 3) == 2;
        if (!append)
            std::remove(entry_path.c_str());
        read_whole_file(entry_path, &old_entry);
        const uint16_t status = CABREADFILE(cabinet, id, entry_path.c_str(), append);
        uint32_t slot = 0;
        while (slot < slots && ids[slot] != id)
            ++slot;
        if (slot == slots) {
            if (status != KSPACK_CAB_NOT_FOUND)
                return "an absent identifier did not give status 5";
            continue;
        }
        const SliceExpectation slice = expect_slice(data, size, slots, slot);
        if (status == KSPACK_CAB_OK) {
            if (!slice.readable)
                return "CABREADFILE succeeded on a slice outside the file";
            if (!read_whole_file(entry_path, &got))
                return "CABREADFILE succeeded without a destination";
            Bytes want = old_entry;
            want.insert(want.end(), data + slice.begin, data + slice.begin + slice.length);
            if (got != want)
                return "CABREADFILE copied other bytes than the slot's slice";
        } else if (status == KSPACK_CAB_FILE_ERROR) {
            if (slice.readable)
                return "CABREADFILE failed on a slice inside the file";
        } else {
            return "CABREADFILE gave status " + std::to_string(status) + " for a present identifier";
        }
    }
    if (CABCLOSE(cabinet) != KSPACK_CAB_OK)
        return "CABCLOSE of a reading cabinet failed";
    if (held_memory_blocks() != held_before)
        return "memory held after CABCLOSE";
    return "";
}
