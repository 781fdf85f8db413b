// What kspack media is about to do, worked out and checked before anything
// is written: the list of files (from LIST or from SOURCE_DIR), the checks
// of each source file, the names that would share a file on the media, and
// what the media directory holds already (earlier media, whose listed files
// are replaced, or foreign files, which are not touched).
//
// Every step is linear in the number of names (hash maps, no pair loops),
// so lists of tens of thousands of names are checked at once.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// One file to put on the media.
struct ListedFile {
    std::string name;  // relative to SOURCE_DIR, as it goes into setup.inf
    size_t line = 0;   // its line in LIST; 0 when taken from SOURCE_DIR
};

// The names of a LIST file: one per line, a CR before the LF dropped; a
// UTF-8 byte order mark at the start, blank lines (empty or only spaces
// and tabs) and lines starting with "#" are skipped. Each keeps its line
// number; a "/" in it becomes "\\", the folder separator of setup.inf.
std::vector<ListedFile> parse_media_list(const std::string &text);

// Every regular file (or link to one) below source_dir, named by its path
// relative to it with "\\" between folders ("DATA\\CONFIG.INI"), in byte
// order of their names, with program moved to the end. Entries whose
// canonical path is in skip (the media directory, the setup being written)
// are left out, with everything below them. Returns "" or why the tree
// cannot be listed: a folder that cannot be read, a link to a folder (not
// followed) or to nothing, something that is no regular file, or program
// not among the files. Nothing is left out in silence.
std::string list_source_files(const std::string &source_dir, const std::string &program,
                              const std::vector<std::string> &skip, std::vector<ListedFile> *files);

// Moves the file named program to the end of *files, appending it when it
// is not listed.
void place_program_last(std::vector<ListedFile> *files, const std::string &program);

// Why SOURCE_DIR/name cannot be put on the media, or "": it must be a
// regular file; a symbolic link is followed only when its target lies
// inside SOURCE_DIR (a link out of it is refused, so that a planted link
// cannot carry an outside file onto the media), and not inside MEDIA_DIR
// (whose files a run removes and replaces). The canonical directories are
// those with every link resolved; canonical_media_dir is empty when
// MEDIA_DIR does not exist yet.
std::string check_source_file(const std::string &source_dir, const std::string &canonical_source_dir,
                              const std::string &canonical_media_dir, const std::string &name);

// One message per name that would occupy a file of another name on the
// media (same name in another case, or a compressed form that meets
// another name), naming the first name that has it, and per name that is
// one of the media's own files, and per name whose file would stand where
// another needs a folder. Messages start with origin (the LIST file,
// or SOURCE_DIR) and name files by line, e.g. "files.lst line 3 \"A.TXT\"
// and line 9 \"a.txt\" ...".
std::vector<std::string> find_name_collisions(const std::vector<ListedFile> &files, const std::string &origin);

// What the media directory holds before this run.
struct EarlierMedia {
    bool exists = false;               // MEDIA_DIR exists (as a directory)
    bool has_setup_inf = false;        // it holds a setup.inf: earlier media
    std::vector<std::string> listed;   // files of MEDIA_DIR that its setup.inf lists (either form)
    std::vector<std::string> ignored;  // lines of that setup.inf that are not safe names (left alone)
    std::vector<std::string> foreign;  // every other entry below MEDIA_DIR ("DIR\\NAME"), apart from its
                                       // own files and the folders of listed names
    std::vector<std::string> foreign_folders;  // the folders among foreign
};

// Looks at media_dir. Returns "" or why it cannot take media: it is not a
// directory, it cannot be read, its setup.inf is not a regular file (a
// link, a directory), or it holds entries but no setup.inf.
std::string inspect_media_dir(const std::string &media_dir, EarlierMedia *earlier);

// The entries of earlier.foreign that a file of the media named in names
// would occupy, in its plain or its compressed form (which one is known
// only after compressing), or, when it is no folder, where the name needs
// a folder; compared without regard to case: on Windows and on FAT media
// "readme.tx_" is the file "README.TX_". Each entry once, in the order of
// names.
std::vector<std::string> find_foreign_targets(const std::vector<std::string> &names, const EarlierMedia &earlier);

// True when name (an entry of MEDIA_DIR) is setup.inf, KSBOOT16.EXE or
// KSPACK16.DLL, the files the media keep beside the listed ones.
bool is_media_own_file(const std::string &name);
