#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

Bytes read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, std::span<const uint8_t> data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

void write_text(const std::string &path, const std::string &text)
{
    write_file(path, std::span(reinterpret_cast<const uint8_t *>(text.data()), text.size()));
}

bool file_exists(const std::string &path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "kspack-test-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
#if defined(_WIN32)
    static unsigned counter = 0;
    path = (fs::temp_directory_path() / ("kspack-test-" + std::to_string(_getpid()) + "-" +
                                         std::to_string(counter++))).string();
    fs::create_directories(path);
#else
    char *made = mkdtemp(buffer.data());
    EXPECT_NE(made, nullptr);
    path = made ? made : pattern;
#endif
}

TempDir::~TempDir()
{
    std::error_code ec;
    fs::remove_all(path, ec);
}

std::string read_all(FILE *stream)
{
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, stream)) > 0)
        text.append(chunk, n);
    return text;
}

CommandResult run_command(const std::string &command)
{
    std::string full = command + " 2>&1";
    FILE *pipe = popen(full.c_str(), "r");
    if (pipe == nullptr)
        return {-1, ""};
    std::string output = read_all(pipe);
    int status = pclose(pipe);
#if defined(_WIN32)
    return {status, output};
#else
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
#endif
}

bool have_tool(const std::string &name)
{
#if defined(_WIN32)
    // Under Wine the standard tools (gzip, zip, python3) are host programs
    // that a Windows process cannot start: tests that need them skip.
    (void)name;
    return false;
#else
    return run_command("command -v " + shell_quote(name) + " >/dev/null").exit_code == 0;
#endif
}

std::string shell_quote(const std::string &text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string kspack_tool()
{
#ifdef KSPACK_TOOL
    return KSPACK_TOOL;
#else
    return std::string(KSPACK_BINARY_DIR) + "/kspack";
#endif
}

CommandResult kspack_command(const std::string &arguments)
{
    return run_command(shell_quote(kspack_tool()) + " " + arguments);
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

namespace {

struct Random {
    uint32_t state;
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

constexpr const char *sample_words[] = {
    "the", "setup", "files", "are", "copied", "into", "a", "temporary", "directory", "and",
    "expanded", "when", "only", "compressed", "form", "exists", "installer", "media", "window",
    "of", "to", "is", "disk", "space", "program", "started", "with", "its", "argument", "data"};

}  // namespace

Bytes make_sample(SampleKind kind, size_t size, uint32_t seed)
{
    Random rng{seed * 2654435761u + 1};
    Bytes out;
    out.reserve(size);
    while (out.size() < size) {
        switch (kind) {
        case SampleKind::text: {
            const char *word = sample_words[rng.next() % std::size(sample_words)];
            for (const char *p = word; *p && out.size() < size; ++p)
                out.push_back(uint8_t(*p));
            uint32_t r = rng.next() % 16;
            out.push_back(r == 0 ? '\n' : r == 1 ? ',' : r == 2 ? '.' : ' ');
            break;
        }
        case SampleKind::random:
            out.push_back(uint8_t(rng.next() >> 24));
            break;
        case SampleKind::runs: {
            uint8_t value = uint8_t(rng.next() >> 24);
            size_t run = 1 + rng.next() % 400;
            for (size_t i = 0; i < run; ++i)
                out.push_back(value);
            break;
        }
        case SampleKind::binary: {
            uint32_t r = rng.next();
            if (r % 4 == 0) {
                out.push_back(uint8_t(r >> 24));
            } else {
                uint32_t v = (r >> 8) % 300;
                out.push_back(uint8_t(v));
                out.push_back(uint8_t(v >> 8));
                out.push_back(0);
                out.push_back(0);
            }
            break;
        }
        }
    }
    out.resize(size);
    return out;
}

Bytes flip_bit(Bytes data, size_t bit_index)
{
    data.at(bit_index / 8) ^= uint8_t(1u << (bit_index % 8));
    return data;
}

Bytes truncate_at(Bytes data, size_t length)
{
    if (length < data.size())
        data.resize(length);
    return data;
}

namespace {

std::span<const uint8_t> source_data;
size_t source_position = 0;
Bytes sink_bytes;
size_t sink_fail_after = SIZE_MAX;

}  // namespace

void set_memory_source(std::span<const uint8_t> data)
{
    source_data = data;
    source_position = 0;
}

int memory_source()
{
    if (source_position >= source_data.size())
        return -1;
    return source_data[source_position++];
}

size_t memory_source_position()
{
    return source_position;
}

void reset_memory_sink(size_t fail_after)
{
    sink_bytes.clear();
    sink_fail_after = fail_after;
}

int memory_sink(uint16_t byte)
{
    if (sink_bytes.size() >= sink_fail_after)
        return -1;
    sink_bytes.push_back(uint8_t(byte & 0xFF));
    return 0;
}

const Bytes &memory_sink_bytes()
{
    return sink_bytes;
}
