// kspack media: prepares installation media for the bootstrapper.
//
//   kspack media SOURCE_DIR LIST MEDIA_DIR [options]
//   kspack media --program NAME SOURCE_DIR MEDIA_DIR [options]
//   kspack media --verify MEDIA_DIR [SOURCE_DIR]
//   kspack media --single-file SETUP.EXE [--program NAME] SOURCE_DIR [LIST]
//   kspack media --verify SETUP.EXE [SOURCE_DIR]
//   kspack media --try MEDIA_DIR|SETUP.EXE [--probe]   (Linux, under Wine: try.h)
//
// LIST names the files to stage, one per line, relative to SOURCE_DIR; the
// last one is the program the bootstrapper starts; "/" or "\" separate
// folders, which MEDIA_DIR mirrors. Without LIST, --program takes every
// file below SOURCE_DIR, sorted, the program last. --single-file writes one
// program instead of a media directory: the stub KSSTUB16.EXE followed by
// a payload with setup.inf and the files (one_file.cpp, single_file.h),
// with the same checks and the same choice of forms.
//
// A run works in three steps, so that a failure leaves the media directory
// as it was. First every name, header text, source file, the boot files and
// the media directory are checked (check.cpp, over plan.h): when anything
// would keep the bootstrapper from staging the media, or would touch a file
// that is not part of earlier media, nothing is written. Then every file is
// written to a temporary name on the media (write.cpp), compressed through
// ZIP (N files at a time in worker processes, workers.h) or copied plain,
// whichever is smaller; setup.inf and the boot files too. Only when all of
// them are there, the files of the earlier media (those its setup.inf
// lists, in either form) are removed and the new files are renamed into
// place, setup.inf last. A rename replaces a link that stands at a name
// instead of writing through it. verify.cpp checks media; report.cpp prints
// what a run or a check found, as tables or JSON; arguments.cpp reads the
// command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/media/boot_arch.h"
#include "tools/media/plan.h"

struct MediaArguments {
    std::vector<std::string> paths;  // SOURCE_DIR [LIST] MEDIA_DIR, or MEDIA_DIR [SOURCE_DIR] with --verify
    std::string source_dir, list, media_dir, boot_dir, program;
    std::string single_file;  // --single-file: the one program to write instead of MEDIA_DIR
    std::string screenshots;  // --try: where the screenshot goes
    std::string title = "Preparing setup, please wait...";
    std::string no_space = "Not enough disk space to prepare setup.";
    std::string copy_failed = "Setup files could not be copied.";
    int level = 9;
    int jobs = 0;  // 0: one per processor
    int threads = 0;  // -T: compression threads for one file; 0: every core for 16 MB or more, else one
    BootArch arch = kDefaultBootArch;  // of KSBOOT16.EXE and KSPACK16.DLL
    bool arch_given = false;           // --arch was given
    bool no_boot = false, dry_run = false, json = false, force = false, verify = false, worker = false;
    bool try_out = false, probe = false;  // --try, --probe
};

// One file of the media and what became of it.
struct MediaFile {
    std::string name;                   // as listed
    std::string where;                  // how messages name it, e.g. "files.lst line 3 \"A.TXT\""
    size_t line = 0;                    // in LIST; 0 when taken from SOURCE_DIR
    std::filesystem::path source;       // SOURCE_DIR/name
    int64_t size = 0;                   // of the source
    int64_t stored = -1;                // of what goes to the media; -1 while unknown
    bool compressed = false;            // goes to the media in compressed form
    std::string temporary;              // the written file under its temporary name
};

// The files of the media beside the listed ones, under their temporary
// names until they are put in place.
struct MediaExtras {
    std::string setup_inf;
    std::vector<std::string> boot;  // in the order of kBootFileNames
};

// The facts a run prints at its end, in text or as JSON.
struct MediaReport {
    const MediaArguments *args;
    const std::vector<MediaFile> *files;
    std::vector<std::string> removed;                 // earlier media files removed (or to be removed)
    std::vector<std::string> replaced;                // foreign files replaced (with -f)
    std::vector<std::filesystem::path> boot_sources;  // where the boot files come from
};

// What a run is about to do, once every check has passed.
struct MediaPlan {
    std::vector<MediaFile> files;
    MediaReport report;
    EarlierMedia earlier;
};

// What --verify found of one file of the media.
struct VerifiedFile {
    std::string name;    // on the media
    std::string form;    // "plain", "compressed", "missing", "boot"
    int64_t size = -1;   // expanded size
    std::string result;  // "ok" or the problem
};

// The name of the file on the media: its compressed form or its own.
std::string media_name(const MediaFile &file);

// check.cpp: works out the plan and checks everything before writing.
// kExitOk, or the exit status after the problems were reported (nothing
// is written then). *args gets its header texts in Windows-1252.
int plan_media(MediaArguments *args, MediaPlan *plan);

// write.cpp: writes the planned media and puts them in place; "" or why
// not (every temporary file removed then).
std::string write_media(const MediaArguments &args, MediaPlan *plan);

// check.cpp: plan_media for --single-file: the files, the header texts,
// the stub (*stub) and the file to write (an earlier one-file setup, or
// anything with -f, may stand there).
int plan_single_file(MediaArguments *args, MediaPlan *plan, std::filesystem::path *stub);

// check.cpp: where a Windows build of the boot programs for arch may be:
// --boot-dir, else share/kspack/windows/<arch> of an installation, else the
// build tree of arch (build-win32 or build-win) beside this program's build,
// else the project's own.
std::vector<std::filesystem::path> boot_directories(const std::string &boot_dir, BootArch arch);

// write.cpp: every listed file written to a temporary (compressed where
// that is smaller), its form and stored size set; "" or why not.
std::string write_temporaries(const MediaArguments &args, std::vector<MediaFile> *files);

// one_file.cpp: kspack media --single-file, and --verify of a one-file
// setup; the exit status.
int run_single_file(MediaArguments *args);
int run_verify_single_file(const MediaArguments &args);

// verify.cpp: kspack media --verify; the exit status.
int run_verify(const MediaArguments &args);

// report.cpp: the texts on stdout and stderr.
void print_report(const MediaReport &report);
void print_table(const std::vector<MediaFile> &files);  // the table of names, forms and sizes
void print_verify_results(const std::string &media_dir, const std::vector<VerifiedFile> &results, bool ok,
                          bool json);
int refuse(const std::vector<std::string> &problems);  // reports them; 1
