// The command line of kspack media (see media.h): the options, the roles
// of the positional paths, and the choice between a run, a check of media
// (--verify) and a worker's loop (--worker, for -j).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "boot/setup_inf.h"
#include "tools/base/help_text.h"
#include "tools/base/report.h"
#include "tools/commands.h"
#include "tools/files/file_command.h"
#include "tools/media/media.h"
#include "tools/media/try.h"
#include "tools/media/workers.h"

namespace {

// Checks, then writes the media; the exit status.
int run_media(MediaArguments *args)
{
    // plan.report keeps pointers to args and plan.files, so the plan has to stay in place until
    // print_report is done.
    MediaPlan plan;
    // plan_media gathers its problems into one refusal before any file of the media is written, so
    // a refused run leaves MEDIA_DIR as it was.
    if (int status = plan_media(args, &plan); status != kExitOk)
        return status;
    if (!args->dry_run) {
        if (std::string why = write_media(*args, &plan); !why.empty())
            return report_failure("media: " + why);
    }
    print_report(plan.report);
    return kExitOk;
}

// Sorts the positional paths into their roles; returns 2 on a usage error.
int assign_paths(MediaArguments *args)
{
    // The modes are tested in a fixed order, so with several of them given --verify wins over
    // --try, and --try over --single-file.
    size_t count = args->paths.size();
    if (args->verify)
        return count == 1 || count == 2 ? kExitOk : kExitUsage;
    if (args->try_out)
        return count == 1 ? kExitOk : kExitUsage;
    if (!args->single_file.empty()) {
        // One path is SOURCE_DIR alone, so nothing but --program can name the program to start;
        // two paths bring a LIST, whose last line names it. With count 1 and no --program the run
        // ends as a usage error.
        if (count < 1 || count > 2 || (count == 1 && args->program.empty()))
            return kExitUsage;
        args->source_dir = args->paths[0];
        // An empty list is the sign for gather_files to collect the files below SOURCE_DIR instead
        // of reading a LIST.
        args->list = count == 2 ? args->paths[1] : "";
        return kExitOk;
    }
    // --program may be given with three paths too: gather_files then calls place_program_last on
    // the files read from LIST.
    if (count == 3) {
        args->source_dir = args->paths[0];
        args->list = args->paths[1];
        args->media_dir = args->paths[2];
        return 0;
    }
    // With two paths the second is MEDIA_DIR, not LIST, and args->list stays empty. That is
    // accepted only with --program; without it two paths fall through to the usage error.
    if (count == 2 && !args->program.empty()) {
        args->source_dir = args->paths[0];
        args->media_dir = args->paths[1];
        return 0;
    }
    return kExitUsage;
}

int run_media_command(MediaArguments *args)
{
    // A worker is sorted out before assign_paths because its one path is the parent's process
    // number, not a directory, and would fail the counts there.
    if (args->worker)
        return args->paths.size() == 1 ? run_media_worker(std::atol(args->paths[0].c_str())) : kExitUsage;
    if (assign_paths(args) != 0) {
        std::fprintf(stderr, "kspack media: expected SOURCE_DIR LIST MEDIA_DIR, --program NAME SOURCE_DIR "
                             "MEDIA_DIR, --single-file SETUP.EXE SOURCE_DIR [LIST], --verify MEDIA_DIR|SETUP.EXE "
                             "[SOURCE_DIR], or --try MEDIA_DIR|SETUP.EXE\nRun with --help for more "
                             "information.\n");
        return kExitUsage;
    }
    // Done before any mode runs, since gather_files compares args->program with the names of the
    // listed files to tell the program from the other files found below SOURCE_DIR.
    args->program = media_name_from_list(args->program);
    if (args->verify)
        return run_verify(*args);
    if (args->try_out)
        return run_try({args->paths[0], args->probe, args->screenshots, boot_directories(args->boot_dir, args->arch)});
    int status = args->single_file.empty() ? run_media(args) : run_single_file(args);
    std::fflush(stdout);
    return status;
}

}  // namespace

void add_media_command(CLI::App &app)
{
    // Static because the options below bind to its fields by reference and the callbacks use it
    // when main parses, after this function has returned.
    static MediaArguments args;
    CLI::App *media = app.add_subcommand("media", "Prepare installation media for the bootstrapper");
    set_usage(media, "kspack media [OPTION]... SOURCE_DIR [LIST] MEDIA_DIR\n"
                     "   or: kspack media --single-file SETUP.EXE [OPTION]... SOURCE_DIR [LIST]\n"
                     "   or: kspack media --verify [OPTION]... MEDIA_DIR|SETUP.EXE [SOURCE_DIR]\n"
                     "   or: kspack media --try [--probe] MEDIA_DIR|SETUP.EXE");
    media->add_option("PATHS", args.paths,
                      "SOURCE_DIR [LIST] MEDIA_DIR, with --single-file SOURCE_DIR [LIST], with --verify "
                      "MEDIA_DIR|SETUP.EXE [SOURCE_DIR], with --try MEDIA_DIR|SETUP.EXE")
        ->expected(1, 3);
    media->add_option("--program", args.program,
                      "The program to start, placed last; it may lie in a folder (bin/setup.exe); without LIST "
                      "every file below SOURCE_DIR, in its folder")
        ->type_name("FILE");
    media->add_option("--single-file", args.single_file,
                      "Write one program SETUP.EXE (the stub KSSTUB16.EXE with setup.inf and the files appended) "
                      "instead of a media directory; takes SOURCE_DIR [LIST]")
        ->type_name("SETUP.EXE");
    media->add_option("--title", args.title, "Text shown while setup is prepared")
        ->capture_default_str()
        ->type_name("MESSAGE");
    media->add_option("--no-space", args.no_space, "Message when no staging directory can be prepared")
        ->capture_default_str()
        ->type_name("MESSAGE");
    media->add_option("--copy-failed", args.copy_failed, "Message when a file cannot be staged")
        ->capture_default_str()
        ->type_name("MESSAGE");
    CLI::Option *boot_dir =
        media->add_option("--boot-dir", args.boot_dir, "Directory holding KSBOOT16.EXE and KSPACK16.DLL")
            ->type_name("DIR");
    // Excluding boot_dir makes the parser refuse the two together, which main turns into
    // kExitUsage; without boot files there is no directory to look for them in.
    CLI::Option *no_boot =
        media->add_flag("--no-boot", args.no_boot, "Payload-only media, without KSBOOT16.EXE and KSPACK16.DLL")
            ->excludes(boot_dir);
    // arch_given sets an explicit --arch x86 apart from the default. With --boot-dir alone,
    // find_boot_files accepts x64 programs as long as both are for the same machine; with --arch
    // x86 added it refuses them. The check admits only the two names before the function runs, so
    // parse_boot_arch succeeds here.
    media->add_option_function<std::string>(
             "--arch", [](const std::string &name) { args.arch_given = parse_boot_arch(name, &args.arch); },
             "Windows of the bootstrapper: x86 (32-bit, runs on every Windows; the default) or x64; "
             "with --boot-dir, the programs there must be of it")
        ->check(CLI::IsMember({"x86", "x64"}))
        ->type_name("ARCH")
        ->excludes(no_boot);
    media->add_option("-j,--jobs", args.jobs, "Files compressed at a time (default: one per processor)")
        ->type_name("N")
        ->check(CLI::Range(1, 1024));
    add_threads_option(media, &args.threads);
    // Force does not replace a directory: check_media_dir and check_single_file_target refuse one
    // with or without it.
    media->add_flag("-f,--force", args.force, "Replace files in MEDIA_DIR that the earlier media do not list");
    media->add_flag("-n,--dry-run", args.dry_run, "Check everything and print what would be written; write nothing");
    media->add_flag("--json", args.json, "Print the table as JSON");
    media->add_flag("--verify", args.verify,
                    "Check media or a one-file setup: every listed file there and expanding, setup.inf and the "
                    "boot files");
    media->add_flag("--try", args.try_out,
                    "Run MEDIA_DIR or SETUP.EXE under Wine (a prefix of its own, your display or an Xvfb) and "
                    "print what the installer received, the cleanup's result, the exit status and a screenshot");
    media->add_flag("--probe", args.probe,
                    "With --try: run the kit's sample installer in place of the author's (on a copy), which "
                    "records what it received");
    media->add_option("--screenshots", args.screenshots, "With --try: the directory for the screenshot")
        ->type_name("DIR");
    media->add_flag("--worker", args.worker, "Compress files named on standard input for PARENT_PID (used by -j)")
        ->group("");
    // -1 .. -9 as in gzip; kept out of the option list, described once below.
    for (int level = 1; level <= 9; ++level)
        media->add_flag_callback("-" + std::to_string(level), [level] { args.level = level; })->group("");
    media->footer(std::string("SOURCE_DIR holds the files to install. LIST names them, one per line (blank lines and\n"
                              "lines starting with # are skipped); the last is the program to start. MEDIA_DIR\n"
                              "receives the media (created if missing; else it must be empty or hold earlier media).\n"
                              "With --verify and SOURCE_DIR every byte is compared. Names may lie in folders (/ or \\).\n"
                              "--single-file SETUP.EXE writes one program instead of MEDIA_DIR.\n"
                              "Compression level: -1 (fastest) to -9 (smallest, the default).\n") +
                  exit_status_help(" (nothing written when a check fails)"));
    // Runs inside app.parse, once the options are stored; the status travels through
    // command_status, which main returns.
    media->callback([] { command_status = run_media_command(&args); });
}

