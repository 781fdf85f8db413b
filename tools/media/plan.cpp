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

// What an entry below SOURCE_DIR is for --program: "file" (a regular file
// or a link to one), "" (a folder, walked into), "skip" (the media
// directory or the setup being written), or why it cannot be listed: a
// link to a folder (not followed) or to nothing, or no regular file.
std::string classify_source_entry(const fs::directory_entry &entry, const std::vector<std::string> &skip)
{
    std::error_code error;
    fs::path canonical = fs::weakly_canonical(entry.path(), error);
    if (!error && std::find(skip.begin(), skip.end(), canonical.string()) != skip.end())
        return "skip";
    fs::file_status status = entry.status(error);
    bool link = entry.is_symlink(error);
    if (link && !fs::exists(status))
        return "is a link to nothing; remove it or name the files with a LIST";
    if (fs::is_directory(status))
        return link ? "is a link to a folder, which is not followed; name its files with a LIST" : "";
    if (fs::is_regular_file(status))
        return "file";
    return "is not a regular file (a device, pipe or socket); name the files with a LIST";
}

// One message per name whose file (plain or compressed) would stand where
// another name needs a folder ("DATA" and "DATA\A.TXT").
void add_folder_collisions(const std::vector<ListedFile> &files, const std::string &origin,
                           std::vector<std::string> *messages)
{
    std::unordered_map<std::string, size_t> folder_owner;
    for (size_t i = 0; i < files.size(); ++i)
        for (const std::string &folder : folders_of(files[i].name))
            folder_owner.try_emplace(upper(folder), i);
    if (folder_owner.empty())
        return;
    auto where = [&files](size_t i) {
        return (files[i].line == 0 ? std::string() : "line " + std::to_string(files[i].line) + " ") + "\"" +
               files[i].name + "\"";
    };
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string &name = files[i].name;
        auto found = folder_owner.find(upper(name));
        if (found == folder_owner.end() && !must_stay_plain(name))
            found = folder_owner.find(upper(compressed_name(name)));
        if (found != folder_owner.end())
            messages->push_back(origin + " " + where(i) + " would be a file where " + where(found->second) +
                                " needs a folder");
    }
}

// True when folder is a folder of a name of the earlier media.
bool is_folder_of_listed(const std::string &folder, const std::unordered_set<std::string> &listed)
{
    for (const std::string &name : listed)
        if (name.size() > folder.size() && name.compare(0, folder.size(), folder) == 0 && name[folder.size()] == '\\')
            return true;
    return false;
}

// Sorts one entry below media_dir, depth folders deep (see sort_media_entries).
void sort_media_entry(const fs::directory_entry &entry, const std::string &media_dir, int depth,
                      const std::unordered_set<std::string> &listed, EarlierMedia *earlier)
{
    std::error_code kind_error;
    std::string name = media_name_from_list(entry.path().lexically_relative(media_dir).generic_string());
    bool folder = entry.is_directory(kind_error) && !entry.is_symlink(kind_error);
    if (folder && is_folder_of_listed(name, listed))
        return;
    if (listed.count(name) && !folder)
        earlier->listed.push_back(name);
    else if (depth > 0 || !is_media_own_file(name) || !earlier->has_setup_inf)
        earlier->foreign.push_back(name);
    if (folder)
        earlier->foreign_folders.push_back(name);
}

}  // namespace

std::vector<ListedFile> parse_media_list(const std::string &text)
{
    static const std::string bom = "\xEF\xBB\xBF";
    std::vector<std::string> lines = split_list_lines(text.starts_with(bom) ? text.substr(bom.size()) : text);
    std::vector<ListedFile> files;
    for (size_t i = 0; i < lines.size(); ++i)
        if (!is_blank(lines[i]) && lines[i][0] != '#')
            files.push_back({media_name_from_list(lines[i]), i + 1});
    return files;
}

std::string list_source_files(const std::string &source_dir, const std::string &program,
                              const std::vector<std::string> &skip, std::vector<ListedFile> *files)
{
    std::error_code error;
    std::vector<std::string> names;
    fs::recursive_directory_iterator walk(source_dir, error), end;
    for (; !error && walk != end; walk.increment(error)) {
        const fs::directory_entry &entry = *walk;
        std::string name = media_name_from_list(entry.path().lexically_relative(source_dir).generic_string());
        std::string why = classify_source_entry(entry, skip);
        if (why == "skip") {
            walk.disable_recursion_pending();
            continue;
        }
        if (why == "file")
            names.push_back(name);
        else if (!why.empty())
            return entry.path().string() + ": " + why;
    }
    if (error)
        return "cannot list " + source_dir + ": " + error.message();
    std::sort(names.begin(), names.end());
    files->clear();
    for (const std::string &name : names)
        files->push_back({name, 0});
    if (std::find(names.begin(), names.end(), program) == names.end())
        return "the program " + program + " is not a file below " + source_dir;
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
    fs::path path = fs::path(source_dir) / host_relative_path(name);
    std::error_code error;
    fs::file_status link = fs::symlink_status(path, error);
    if (error || !fs::exists(link))
        return "no such file in " + source_dir;
    // A folder of the name may be a link too: where the file really lies
    // must be inside SOURCE_DIR.
    if (fs::path real = fs::canonical(path, error); !error && !fs::is_symlink(link) &&
                                                    !lies_inside(real, canonical_source_dir))
        return "lies in a folder that links to " + real.parent_path().string() + ", outside " + source_dir +
               "; links are followed only within SOURCE_DIR (copy the files there instead)";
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
    add_folder_collisions(files, origin, &messages);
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
    std::unordered_set<std::string> foreign_folders;
    for (const std::string &folder : earlier.foreign_folders)
        foreign_folders.insert(upper(folder));
    for (const std::string &name : names) {
        take(name);
        if (!must_stay_plain(name))
            take(compressed_name(name));
        // A foreign file or link where the name needs a folder; a foreign
        // folder there simply receives the file.
        for (const std::string &folder : folders_of(name))
            if (!foreign_folders.count(upper(folder)))
                take(folder);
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

// Sorts every entry below media_dir into earlier->listed (files the
// earlier setup.inf lists) and earlier->foreign (everything else but the
// media's own files at the top and the folders of listed names; a foreign
// folder also goes into foreign_folders). Folders are walked into, links
// to folders are not. "" or why the tree cannot be listed.
std::string sort_media_entries(const std::string &media_dir, const std::unordered_set<std::string> &listed,
                               EarlierMedia *earlier)
{
    std::error_code error;
    fs::recursive_directory_iterator walk(media_dir, error), end;
    for (; !error && walk != end; walk.increment(error))
        sort_media_entry(*walk, media_dir, walk.depth(), listed, earlier);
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
