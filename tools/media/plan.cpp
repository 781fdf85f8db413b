// The checks of kspack media before it writes (see media_plan.h).
#include "tools/media/plan.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "boot/setup_inf.h"
#include "tools/base/text.h"


namespace fs = std::filesystem;

namespace {

std::string upper(std::string text)
{
    for (char &c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool is_blank(const std::string &line)
{
    return line.find_first_not_of(" \t") == std::string::npos;
}

// True when path lies inside directory (both without links, absolute).
bool lies_inside(const fs::path &path, const fs::path &directory)
{
    auto [stop, at] = std::mismatch(directory.begin(), directory.end(), path.begin(), path.end());
    return stop == directory.end() && at != path.end();
}

// The file lines of an earlier setup.inf, as the bootstrapper reads them;
// false when it cannot be read.
bool read_earlier_names(const fs::path &path, std::vector<std::string> *names)
{
    if (!read_setup_file(path.string(), names))
        return false;
    names->erase(names->begin(), names->begin() + std::min(names->size(), size_t(kSetupHeaderLines)));
    return true;
}

}  // namespace

std::vector<ListedFile> parse_media_list(const std::string &text)
{
    static const std::string bom = "\xEF\xBB\xBF";
    std::vector<std::string> lines = split_list_lines(text.starts_with(bom) ? text.substr(bom.size()) : text);
    std::vector<ListedFile> files;
    for (size_t i = 0; i < lines.size(); ++i)
        if (!is_blank(lines[i]) && lines[i][0] != '#')
            files.push_back({lines[i], i + 1});
    return files;
}

std::string list_source_files(const std::string &source_dir, const std::string &program,
                              std::vector<ListedFile> *files)
{
    std::error_code error;
    std::vector<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(source_dir, error)) {
        std::error_code status_error;
        if (entry.is_regular_file(status_error))
            names.push_back(entry.path().filename().string());
    }
    if (error)
        return "cannot list " + source_dir + ": " + error.message();
    std::sort(names.begin(), names.end());
    files->clear();
    for (const std::string &name : names)
        files->push_back({name, 0});
    if (std::find(names.begin(), names.end(), program) == names.end())
        return "the program " + program + " is not a file at the top of " + source_dir;
    place_program_last(files, program);
    return "";
}

void place_program_last(std::vector<ListedFile> *files, const std::string &program)
{
    auto found = std::find_if(files->begin(), files->end(), [&](const ListedFile &f) { return f.name == program; });
    ListedFile last = found == files->end() ? ListedFile{program, 0} : *found;
    if (found != files->end())
        files->erase(found);
    files->push_back(last);
}

std::string check_source_file(const std::string &source_dir, const std::string &canonical_source_dir,
                              const std::string &canonical_media_dir, const std::string &name)
{
    fs::path path = fs::path(source_dir) / name;
    std::error_code error;
    fs::file_status link = fs::symlink_status(path, error);
    if (error || !fs::exists(link))
        return "no such file in " + source_dir;
    if (fs::is_symlink(link)) {
        fs::path target = fs::canonical(path, error);
        if (error)
            return "is a link to nothing (" + fs::read_symlink(path, error).string() + ")";
        if (!lies_inside(target, canonical_source_dir))
            return "is a link to " + target.string() + ", outside " + source_dir +
                   "; links are followed only within SOURCE_DIR (copy the file there instead)";
        if (!canonical_media_dir.empty() && lies_inside(target, canonical_media_dir))
            return "is a link to " + target.string() + " in MEDIA_DIR, whose files this run replaces";
    }
    if (fs::is_directory(path, error))
        return "is a directory, not a file";
    if (!fs::is_regular_file(path, error))
        return "is not a regular file";
    return "";
}

std::vector<std::string> find_name_collisions(const std::vector<ListedFile> &files, const std::string &origin)
{
    auto where = [&files](size_t i) {
        const ListedFile &file = files[i];
        return (file.line == 0 ? std::string() : "line " + std::to_string(file.line) + " ") + "\"" + file.name + "\"";
    };
    std::vector<std::string> messages;
    // The first file that occupies each media name (upper case), plain or compressed.
    std::unordered_map<std::string, size_t> plain_owner, compressed_owner;
    plain_owner.reserve(files.size());
    compressed_owner.reserve(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string &name = files[i].name;
        if (name.empty())
            continue;
        std::string plain = upper(name);
        for (const char *own : kMediaOwnFiles)
            if (plain == upper(own))
                messages.push_back(origin + " " + where(i) + " would overwrite the media's own " + own);
        auto [same, fresh] = plain_owner.try_emplace(plain, i);
        if (!fresh) {
            messages.push_back(origin + " " + where(same->second) + " and " + where(i) +
                               " name the same file on Windows, where case does not matter");
            continue;
        }
        // Another name's compressed form equal to this plain name, or this
        // one's compressed form equal to another plain or compressed name.
        size_t other = files.size();
        std::string shared;
        if (auto it = compressed_owner.find(plain); it != compressed_owner.end())
            other = it->second, shared = plain;
        if (!must_stay_plain(name) && other == files.size()) {
            std::string packed = upper(compressed_name(name));
            if (auto it = plain_owner.find(packed); it != plain_owner.end() && it->second != i)
                other = it->second, shared = packed;
            else if (auto it2 = compressed_owner.find(packed); it2 != compressed_owner.end())
                other = it2->second, shared = packed;
        }
        if (other != files.size())
            messages.push_back(origin + " " + where(other) + " and " + where(i) + " would both be stored as \"" + shared +
                               "\" on the media (case does not matter on Windows)");
        if (!must_stay_plain(name))
            compressed_owner.try_emplace(upper(compressed_name(name)), i);
    }
    return messages;
}

std::vector<std::string> find_foreign_targets(const std::vector<std::string> &names, const EarlierMedia &earlier)
{
    std::vector<std::string> targets;
    if (earlier.foreign.empty())
        return targets;
    // The foreign entries by their upper-case name; several when they differ
    // only in case.
    std::unordered_map<std::string, std::vector<size_t>> foreign;
    for (size_t i = 0; i < earlier.foreign.size(); ++i)
        foreign[upper(earlier.foreign[i])].push_back(i);
    std::vector<bool> taken(earlier.foreign.size(), false);
    auto take = [&](const std::string &name) {
        auto found = foreign.find(upper(name));
        if (found == foreign.end())
            return;
        for (size_t i : found->second)
            if (!taken[i]) {
                taken[i] = true;
                targets.push_back(earlier.foreign[i]);
            }
    };
    for (const std::string &name : names) {
        take(name);
        if (!must_stay_plain(name))
            take(compressed_name(name));
    }
    return targets;
}

bool is_media_own_file(const std::string &name)
{
    std::string wanted = upper(name);
    for (const char *own : kMediaOwnFiles)
        if (wanted == upper(own))
            return true;
    return false;
}

namespace {

// The names the earlier setup.inf lists, in both forms, into *listed; the
// unsafe ones and the media's own files go to earlier->ignored. False when
// it cannot be read.
bool gather_earlier_names(const fs::path &inf, EarlierMedia *earlier, std::unordered_set<std::string> *listed)
{
    std::vector<std::string> names;
    if (!read_earlier_names(inf, &names))
        return false;
    for (const std::string &name : names) {
        if (name.empty())
            continue;
        if (!check_media_name(name).empty() || is_media_own_file(name)) {
            earlier->ignored.push_back(name);
            continue;
        }
        listed->insert(name);
        if (!must_stay_plain(name))
            listed->insert(compressed_name(name));
    }
    return true;
}

// Sorts the entries of media_dir into earlier->listed and ->foreign; "" or
// why the directory cannot be listed.
std::string sort_media_entries(const std::string &media_dir, const std::unordered_set<std::string> &listed,
                               EarlierMedia *earlier)
{
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(media_dir, error)) {
        std::string name = entry.path().filename().string();
        if (listed.count(name)) {
            std::error_code kind_error;
            if (!entry.is_directory(kind_error) || entry.is_symlink(kind_error))
                earlier->listed.push_back(name);
            else
                earlier->foreign.push_back(name);
        } else if (!is_media_own_file(name) || !earlier->has_setup_inf) {
            earlier->foreign.push_back(name);
        }
    }
    if (error)
        return "cannot list " + media_dir + ": " + error.message();
    std::sort(earlier->listed.begin(), earlier->listed.end());
    std::sort(earlier->foreign.begin(), earlier->foreign.end());
    return "";
}

}  // namespace

std::string inspect_media_dir(const std::string &media_dir, EarlierMedia *earlier)
{
    *earlier = EarlierMedia{};
    std::error_code error;
    fs::file_status status = fs::status(media_dir, error);
    if (!fs::exists(status))
        return "";
    if (!fs::is_directory(status))
        return media_dir + " exists and is not a directory";
    earlier->exists = true;
    fs::path inf = fs::path(media_dir) / kSetupFileName;
    fs::file_status inf_status = fs::symlink_status(inf, error);
    earlier->has_setup_inf = fs::is_regular_file(inf_status);
    // A setup.inf that is a link or a directory was not written by a run;
    // its lines are no list of files this run may remove.
    if (!earlier->has_setup_inf && fs::exists(inf_status))
        return inf.string() + " is " +
               (fs::is_symlink(inf_status)     ? "a symbolic link"
                : fs::is_directory(inf_status) ? "a directory"
                                               : "not a regular file") +
               ", not the setup.inf of earlier media; choose an empty directory";
    std::unordered_set<std::string> listed;
    if (earlier->has_setup_inf && !gather_earlier_names(inf, earlier, &listed))
        return "cannot read the earlier " + inf.string();
    if (std::string why = sort_media_entries(media_dir, listed, earlier); !why.empty())
        return why;
    if (!earlier->has_setup_inf && !earlier->foreign.empty())
        return media_dir + " is neither empty nor earlier media (it holds " + earlier->foreign.front() +
               (earlier->foreign.size() > 1 ? " and " + std::to_string(earlier->foreign.size() - 1) + " more" : "") +
               " but no setup.inf); choose an empty directory";
    return "";
}
