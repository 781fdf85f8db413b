// check_setup_case (see setup_case.h).
#include "setup_case.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "boot/boot.h"
#include "boot/boot_state.h"
#include "boot/setup_inf.h"
#include "platform_double.h"

namespace fs = std::filesystem;

namespace {

// The three encodings written out plainly: the whole file decoded at once
// (the mark tells which; UTF-8 by the well-formed sequences of the
// standard, each ill-formed byte one U+FFFD; UTF-16 by pairs of bytes, an
// odd last byte one U+FFFD; Windows-1252 by its table), then text mode on
// the units (CR LF to LF, Ctrl-Z ends), then reads of at most 259 units up
// to a line feed, never ending between the halves of a surrogate pair, one
// trailing line feed removed.
std::u16string model_decode(const std::string &bytes)
{
    // The cast keeps bytes from 0x80 up positive where plain char is signed, so the range tests
    // and shifts below work on 0..255.
    auto byte = [&](size_t i) { return (unsigned char)bytes[i]; };
    std::u16string text;
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        for (size_t i = 3; i < bytes.size();) {
            // Length 0 marks a byte that cannot start a sequence: 0x80..0xBF are continuation
            // bytes, 0xC0 and 0xC1 could only start overlong forms, and 0xF5 and up would pass
            // U+10FFFF.
            unsigned lead = byte(i), length = lead < 0x80 ? 1 : lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3
                                                                   : lead < 0xF5 ? 4 : 0;
            uint32_t value = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 7;
            // A sequence cut off by the end of the input is ill-formed, and this test also keeps
            // the loop below from reading past the last byte.
            bool good = length > 0 && i + length <= bytes.size();
            for (unsigned k = 1; good && k < length; ++k) {
                good = (byte(i + k) & 0xC0) == 0x80;
                value = (value << 6) | (byte(i + k) & 0x3F);
            }
            // Smallest value that needs each length, indexed by length. It rejects overlong forms:
            // E0 80 80 decodes to 0, which is below 0x800.
            static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            good = good && value >= least[length] && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
            // Advancing by one byte makes the bytes after a bad lead be judged afresh: E2 82 41
            // gives U+FFFD for E2, another for 82, then the letter A.
            if (!good) {
                text += u'\xFFFD';
                ++i;
                continue;
            }
            // Values beyond 16 bits become a surrogate pair. For U+1F600 the offset is 0xF600,
            // whose upper bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
            if (value >= 0x10000) {
                text += char16_t(0xD800 + ((value - 0x10000) >> 10));
                text += char16_t(0xDC00 + ((value - 0x10000) & 0x3FF));
            } else {
                text += char16_t(value);
            }
            i += length;
        }
    } else if (bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
        for (size_t i = 2; i < bytes.size(); i += 2)
            text += i + 1 < bytes.size() ? char16_t(byte(i) | (byte(i + 1) << 8)) : u'\xFFFD';
    } else {
        // Units for the bytes 0x80..0x9F, so 0x80 becomes U+20AC. The five bytes without a
        // character in this encoding (81, 8D, 8F, 90, 9D) keep their own value, as do the bytes
        // outside this range.
        static const char16_t high[32] = {0x20AC, 0x81, 0x201A, 0x192, 0x201E, 0x2026, 0x2020, 0x2021,
                                          0x2C6, 0x2030, 0x160, 0x2039, 0x152, 0x8D, 0x17D, 0x8F,
                                          0x90, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                          0x2DC, 0x2122, 0x161, 0x203A, 0x153, 0x9D, 0x17E, 0x178};
        for (size_t i = 0; i < bytes.size(); ++i)
            text += byte(i) >= 0x80 && byte(i) < 0xA0 ? high[byte(i) - 0x80] : char16_t(byte(i));
    }
    return text;
}

// Builds the lines that read_setup_texts must match exactly, in two passes: text mode over the
// decoded units first, then the cut into reads, so a dropped carriage return does not count
// towards the read limit.
std::vector<std::u16string> model_lines(const std::string &bytes)
{
    std::u16string decoded = model_decode(bytes), text;
    // A carriage return is dropped just when a line feed follows directly: a lone one stays, and
    // CR CR LF keeps its first.
    for (size_t i = 0; i < decoded.size() && decoded[i] != 0x1A; ++i)
        if (!(decoded[i] == u'\r' && i + 1 < decoded.size() && decoded[i + 1] == u'\n'))
            text += decoded[i];
    std::vector<std::u16string> lines;
    size_t at = 0;
    while (at < text.size()) {
        std::u16string line;
        // The line feed counts towards the limit. A line of exactly 259 units is therefore cut
        // before its line feed, and the next read yields an empty line.
        while (at < text.size() && line.size() < kSetupReadLimit) {
            bool pair = text[at] >= 0xD800 && text[at] <= 0xDBFF && at + 1 < text.size() &&
                        text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF;
            // With one place left, a pair is put off whole to the next read, so this one ends at
            // 258 units.
            if (pair && line.size() + 1 == kSetupReadLimit)
                break;
            line += text[at++];
            if (line.back() == u'\n')
                break;
        }
        // The line holds at least one unit here, because the outer loop found text left and the
        // pair rule cannot stop a read at its first unit.
        if (line.back() == u'\n')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// A folder of this process for the drives, removed at exit: in memory
// (/dev/shm) when the system has it, since every run creates and removes a
// few dozen files. Held through a pointer so that it outlives the exit
// handler that removes it.
const std::string &fuzz_root()
{
    // Runs once, on the first call. The process id in the name keeps targets running side by side
    // out of each other's files.
    static const std::string *root = [] {
        std::error_code error;
        fs::path base = fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
        auto *path = new std::string((base / ("kspack-fuzz-setup." + std::to_string(getpid()))).string());
        // atexit takes a plain function, so the lambda captures nothing and reaches the folder
        // through the static pointer.
        std::atexit([] {
            std::error_code error;
            fs::remove_all(*root, error);
        });
        return path;
    }();
    return *root;
}

// Writes the bytes unchanged, replacing an existing file. The directory must exist already, since
// opening a stream creates none.
void put(const std::string &windows_path, const std::string &bytes)
{
    std::ofstream(host_path(windows_path), std::ios::binary) << bytes;
}

// Builds the same drives and media afresh for each input, so that no run sees what the previous
// one left. Just the setup.inf and the setting differ.
void prepare(const std::string &setup, size_t setting)
{
    reset_boot_state();
    reset_platform_double(fuzz_root());
    PlatformDouble &d = platform_double;
    add_drive('C', int64_t(1) << 33);
    add_drive('D', int64_t(100) << 20);
    fs::create_directories(host_path("C:\\TEMP"));
    fs::create_directories(host_path("C:\\MY TEMP"));
    fs::create_directories(host_path("D:\\MEDIA\\SUB"));
    // A bystander in TEMP: check_run looks for it at the end, to catch a cleanup that removes more
    // than its own files.
    put("C:\\TEMP\\OTHER.TXT", "not ours");
    put("D:\\MEDIA\\setup.inf", setup);
    // Each file holds its own name as content. CON and nul.txt are plain files on the host, so a
    // setup.inf listing them can find a source, and names_a_device then tells whether such a name
    // was created.
    for (const char *name : {"A.DLL", "GO.EXE", "MY SETUP.EXE", "SUB\\X.TXT", "D.EX_", "E_", "CON", "nul.txt"})
        put(std::string("D:\\MEDIA\\") + name, name);
    // Files that names leaving the media directory would find.
    put("D:\\ESCAPE.TXT", "outside");
    put("D:\\ESCAPE.TX_", "outside");
    d.current_drive = 4;
    d.drives[4].current = "\\MEDIA";
    d.unzip_mode = UnzipMode::copy;
    // An input of 7 bytes, for instance, takes case 3, where UNZIP reports status 6 instead of
    // copying.
    switch (setting % 4) {
    case 0: d.environment["TEMP"] = "C:\\TEMP"; break;
    case 1: break;  // the fallback on C:
    case 2: d.environment["TMP"] = "C:\\MY TEMP"; break;
    case 3:
        d.environment["TEMP"] = "C:\\TEMP";
        d.unzip_mode = UnzipMode::status;
        d.unzip_status = 6;
        break;
    }
}

// True when a component of the resolved path is one of the devices that
// Windows keeps in every directory (the part before a dot decides).
bool names_a_device(const std::string &path)
{
    static const char *const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('\\', start);
        std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Cuts at the first dot, then drops trailing spaces, so both nul.txt and "CON .TXT" count
        // as devices.
        part = part.substr(0, part.find('.'));
        while (!part.empty() && part.back() == ' ')
            part.pop_back();
        for (char &c : part)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        for (const char *device : devices)
            if (part == device)
                return true;
        if (part.size() == 4 && (part.starts_with("COM") || part.starts_with("LPT")) && std::isdigit(part[3]))
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

// The buffer must hold at least kSetupBufferSize units, since that many are read when no
// terminator turns up.
bool terminated(const char16_t *buffer)
{
    for (size_t i = 0; i < kSetupBufferSize; ++i)
        if (buffer[i] == 0)
            return true;
    return false;
}

// The directory itself counts as inside. Asking for a backslash after the prefix keeps C:\TEMP\AB
// from passing as part of C:\TEMP\A. The comparison is by exact text, so both paths should be
// resolved first.
bool inside(const std::string &path, const std::string &directory)
{
    return path == directory || (path.size() > directory.size() && path.starts_with(directory) &&
                                 path[directory.size()] == '\\');
}

// Makes one whole run on the state that prepare set up and returns the first failed property. The
// checks before the cleanup look at what was created and recorded, those after it at what is left.
std::string check_run()
{
    PlatformDouble &d = platform_double;
    BootState &s = boot_state;
    if (!open_setup_header())
        return d.created.empty() ? "" : "something was created without a header";
    int launched = stage_and_launch();
    for (const char16_t *buffer : {s.window_text, s.no_space_text, s.copy_failed_text, s.media_dir, s.staging_dir,
                               s.list_line, s.source_path, s.dest_path, s.launched_path})
        if (!terminated(buffer))
            return "a buffer is not terminated within its 260 bytes";
    // Stays empty when no staging directory was made, and then anything created at all is a
    // failure.
    std::string staging = s.dir_created ? resolve_windows_path(narrow(s.staging_dir)) : "";
    for (const std::string &made : d.created)
        if (staging.empty() || !inside(made, staging) || names_a_device(made))
            return "created outside the staging directory or on a device: " + made + " (staging " + staging + ")";
    // Resolved and copied before the cleanup, so the later search for survivors does not depend on
    // what the cleanup leaves in the list.
    std::vector<std::string> recorded;
    for (size_t i = 0; i < s.staged.count; ++i) {
        recorded.push_back(resolve_windows_path(narrow(s.staged.files[i].path)));
        if (!inside(recorded.back(), staging))
            return "a record outside the staging directory: " + recorded.back();
    }
    if (launched == 1 && d.started.size() != 1)
        return "reported a launch without starting one";
    if (launched == 0 && d.messages.size() != 1)
        return "a failed run showed no message (or more than one)";

    // Stands for the end of the launched program. A failed run gets no request here and must reach
    // its end through the loop alone.
    if (launched == 1)
        request_cleanup(kExitDone);
    // The bound turns a cleanup that never ends into a reported failure instead of a hang.
    for (int pass = 0; pass < 100 && s.phase != RunPhase::ended; ++pass)
        platform_wait(advance_run());
    if (s.phase != RunPhase::ended || d.stuck)
        return "the cleanup did not end";
    // A launched run must end with the status given to request_cleanup, a failed one with either
    // of the two failure statuses.
    bool status_fits = launched == 1 ? s.exit_status == kExitDone
                                     : s.exit_status == kExitStagingFailed || s.exit_status == kExitStartFailed;
    if (!status_fits)
        return "exit status " + std::to_string(s.exit_status) + " for this run";
    for (const std::string &path : recorded)
        if (fs::exists(host_path(path)))
            return "a staged file survived the cleanup: " + path;
    for (const std::string &made : d.created)
        if (fs::exists(host_path(made)))
            return "something this run created survived the cleanup: " + made;
    if (!fs::is_regular_file(host_path("C:\\TEMP\\OTHER.TXT")))
        return "TEMP was touched";
    return "";
}

}  // namespace

// Compares the line reader with the model first, so a decoding difference is reported as such and
// not as some later fault of the run.
std::string check_setup_case(const uint8_t *data, size_t size)
{
    std::string bytes(reinterpret_cast<const char *>(data), size);
    if (read_setup_texts(bytes) != model_lines(bytes))
        return "the line reader differs from the model of the line rule";
    prepare(bytes, size);
    std::string why = check_run();
    reset_boot_state();
    // An earlier failure keeps its text, so the first failed property is the one reported.
    if (why.empty() && platform_double.open_files != 0)
        why = "a file stays open";
    return why;
}
