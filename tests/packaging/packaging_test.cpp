// Tests of the installation: `cmake --install` of this build tree into a
// temporary prefix (library, static library, header, command, manual pages,
// completion) and programs built against the result through pkg-config and
// through find_package. The Debian packages are tested in
// debian_package_test.cpp.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

const std::string kLibrary = std::string("libkspack16.so.") + KSPACK_VERSION;

// Runs command, failing the test with its output when it does not exit 0.
std::string run_or_fail(const std::string &command)
{
    CommandResult result = run_command(command);
    EXPECT_EQ(result.exit_code, 0) << command << "\n" << result.output;
    return result.output;
}

void install_into(const std::string &prefix)
{
    run_or_fail(shell_quote(KSPACK_CMAKE) + " --install " + shell_quote(KSPACK_BINARY_DIR) + " --prefix " +
                shell_quote(prefix));
}

std::string read_text(const std::string &path)
{
    Bytes bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// True when word stands in text between blanks, quotes, commas or braces.
bool has_word(const std::string &text, const std::string &word)
{
    const std::string edge = "[\\s'\",{}()=+\\[]";
    return std::regex_search(text, std::regex("(^|" + edge + ")" + word + "($|" + edge + ")"));
}

// The part of the zsh completion that describes command (zip, unzip, media:
// its function and the option arrays it uses; create, list, extract: its
// line of the cabinet's case and the options common to them).
std::string zsh_section(const std::string &script, const std::string &command)
{
    size_t start = script.find("_kspack_" + command + "() {");
    if (start == std::string::npos) {
        start = script.find("    " + command + ") _arguments");
        size_t common = script.find("local -a common=");
        if (start == std::string::npos || common == std::string::npos)
            return "";
        return script.substr(start, script.find(";;", start) - start) +
               script.substr(common, script.find('\n', common) - common);
    }
    std::string body = script.substr(start, script.find("\n}\n", start) - start);
    std::string section = body;
    static const std::regex array_use("\\$(_kspack_[a-z_]+)");
    for (std::sregex_iterator it(body.begin(), body.end(), array_use), end; it != end; ++it) {
        size_t definition = script.find((*it)[1].str() + "=(");
        if (definition != std::string::npos)
            section += script.substr(definition, script.find(")\n", definition) - definition);
    }
    return section;
}

// The options named on the option lines of a --help text (lines that begin
// with spaces and a dash): "-c,--stdout" gives -c and --stdout.
std::vector<std::string> options_in_help(const std::string &help)
{
    static const std::regex line_start("^ +-");
    static const std::regex option("(^|[ ,])(--?[A-Za-z0-9][A-Za-z0-9-]*)");
    std::vector<std::string> options;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        if (!std::regex_search(line, line_start))
            continue;
        std::string names = line.substr(0, line.find("  ", line.find('-')));
        for (std::sregex_iterator it(names.begin(), names.end(), option), end; it != end; ++it)
            options.push_back((*it)[2]);
    }
    return options;
}

// Runs the client program built against the installation in work; it
// prints "client ok" after a round trip through ZIP, UNZIP and a cabinet.
void expect_client_runs(const std::string &command, const TempDir &work)
{
    CommandResult result = run_command(command + " " + shell_quote(work.path));
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(result.output, "client ok\n");
}

}  // namespace

TEST(packaging, install_puts_down_library_header_command_and_package_files)
{
    TempDir prefix;
    install_into(prefix.path);
    for (const char *file : {"include/kspack16.h", "bin/kspack", "lib/pkgconfig/kspack16.pc",
                             "lib/cmake/kspack16/kspack16Config.cmake",
                             "lib/cmake/kspack16/kspack16ConfigVersion.cmake",
                             "lib/cmake/kspack16/kspack16Targets.cmake"}) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(fs::is_regular_file(prefix.file(file)));
    }
    // The static library, and where man and the shells look for their files.
    std::vector<std::string> more = {"lib/libkspack16.a", "share/zsh/vendor-completions/_kspack",
                                     "share/bash-completion/completions/kspack"};
    if (KSPACK_MANUALS_BUILT)
        for (const char *page : {"man1/kspack.1", "man1/kspack-zip.1", "man1/kspack-unzip.1", "man1/kspack-cab.1",
                                 "man1/kspack-media.1", "man3/kspack16.3"})
            more.push_back(std::string("share/man/") + page);
    for (const std::string &file : more) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(fs::is_regular_file(prefix.file(file)));
    }
    if (KSPACK_MANUALS_BUILT) {
        // man finds the page through PATH: PREFIX/bin on it gives PREFIX/share/man.
        CommandResult found = run_command("PATH=" + shell_quote(prefix.file("bin")) + ":/usr/bin:/bin MANPATH= man -w kspack");
        EXPECT_EQ(found.output, prefix.file("share/man/man1/kspack.1") + "\n");
    }
    // The versioned chain: libkspack16.so -> .so.0 -> .so.VERSION, the SONAME .so.0.
    EXPECT_EQ(fs::read_symlink(prefix.file("lib/libkspack16.so")).string(), "libkspack16.so.0");
    EXPECT_EQ(fs::read_symlink(prefix.file("lib/libkspack16.so.0")).string(), kLibrary);
    ASSERT_TRUE(fs::is_regular_file(prefix.file("lib/" + kLibrary)));
    std::string dynamic = run_or_fail("readelf -d " + shell_quote(prefix.file("lib/" + kLibrary)));
    EXPECT_NE(dynamic.find("Library soname: [libkspack16.so.0]"), std::string::npos) << dynamic;
    // The installed command runs.
    EXPECT_EQ(run_command(shell_quote(prefix.file("bin/kspack")) + " --help").exit_code, 0);
}

TEST(packaging, c_program_builds_and_runs_through_pkg_config)
{
    if (!have_tool("pkg-config"))
        GTEST_SKIP() << "no pkg-config";
    TempDir prefix, work;
    install_into(prefix.path);
    std::string pkg_config = "PKG_CONFIG_PATH=" + shell_quote(prefix.file("lib/pkgconfig")) + " pkg-config ";
    EXPECT_EQ(run_or_fail(pkg_config + "--modversion kspack16"), std::string(KSPACK_VERSION) + "\n");
    std::string libdir = run_or_fail(pkg_config + "--variable=libdir kspack16");
    libdir.erase(libdir.find_last_not_of("\n") + 1);
    EXPECT_TRUE(fs::equivalent(libdir, prefix.file("lib")));
    std::string program = work.file("client");
    run_or_fail(shell_quote(KSPACK_C_COMPILER) + " -std=c11 -Wall -Werror -o " + shell_quote(program) + " " +
                shell_quote(std::string(KSPACK_CONSUMER_DIR) + "/client.c") + " $(" + pkg_config +
                "--cflags --libs kspack16)");
    std::string needed = run_or_fail("readelf -d " + shell_quote(program));
    EXPECT_NE(needed.find("Shared library: [libkspack16.so.0]"), std::string::npos) << needed;
    expect_client_runs("LD_LIBRARY_PATH=" + shell_quote(libdir) + " " + shell_quote(program), work);
}

TEST(packaging, c_program_builds_and_runs_through_find_package)
{
    TempDir prefix, build, work;
    install_into(prefix.path);
    run_or_fail(shell_quote(KSPACK_CMAKE) + " -S " + shell_quote(KSPACK_CONSUMER_DIR) + " -B " +
                shell_quote(build.path) + " -G " + shell_quote(KSPACK_GENERATOR) +
                " -DCMAKE_MAKE_PROGRAM=" + shell_quote(KSPACK_MAKE_PROGRAM) +
                " -DCMAKE_C_COMPILER=" + shell_quote(KSPACK_C_COMPILER) +
                " -DCMAKE_PREFIX_PATH=" + shell_quote(prefix.path));
    run_or_fail(shell_quote(KSPACK_CMAKE) + " --build " + shell_quote(build.path));
    // CMake links the imported target by its full path and records the
    // library's directory in the program, so it runs as built.
    expect_client_runs(shell_quote(build.file("client")), work);
}

TEST(packaging, c_program_links_the_static_library_through_find_package)
{
    TempDir prefix, build, work;
    install_into(prefix.path);
    run_or_fail(shell_quote(KSPACK_CMAKE) + " -S " + shell_quote(KSPACK_CONSUMER_DIR) + " -B " +
                shell_quote(build.path) + " -G " + shell_quote(KSPACK_GENERATOR) +
                " -DCMAKE_MAKE_PROGRAM=" + shell_quote(KSPACK_MAKE_PROGRAM) +
                " -DCMAKE_C_COMPILER=" + shell_quote(KSPACK_C_COMPILER) +
                " -DCMAKE_PREFIX_PATH=" + shell_quote(prefix.path) + " -DCLIENT_STATIC=ON");
    run_or_fail(shell_quote(KSPACK_CMAKE) + " --build " + shell_quote(build.path));
    std::string needed = run_or_fail("readelf -d " + shell_quote(build.file("client")));
    EXPECT_EQ(needed.find("libkspack16"), std::string::npos) << needed;
    expect_client_runs(shell_quote(build.file("client")), work);
}

// Every option that a command's --help shows is described in its manual
// page and offered by both completions, so that an option added to the
// command without its documentation fails here.
TEST(packaging, manual_pages_and_completion_cover_every_option_of_the_help)
{
    const struct {
        const char *command;
        const char *page;
    } commands[] = {
        {"zip", "kspack-zip.1.scd"},        {"unzip", "kspack-unzip.1.scd"},
        {"media", "kspack-media.1.scd"},    {"cab create", "kspack-cab.1.scd"},
        {"cab list", "kspack-cab.1.scd"},   {"cab extract", "kspack-cab.1.scd"},
        {"", "kspack.1.scd"},
    };
    std::string source = KSPACK_SOURCE_DIR;
    std::string bash_script = source + "/tools/completion/kspack.bash";
    std::string zsh = read_text(source + "/tools/completion/_kspack");
    for (const auto &c : commands) {
        SCOPED_TRACE(c.command);
        std::string page = read_text(source + "/doc/man/" + c.page);
        CommandResult help = run_command(shell_quote(kspack_tool()) + " " + c.command + " --help");
        ASSERT_EQ(help.exit_code, 0) << help.output;
        std::vector<std::string> options = options_in_help(help.output);
        // What each completion offers for this command (for "cab create": create).
        std::string name = std::string(c.command).substr(std::string(c.command).rfind(' ') + 1);
        std::string bash_options = run_command("bash -c " + shell_quote("source " + shell_quote(bash_script) +
                                                                        "; _kspack_options " + name)).output;
        std::string zsh_options = zsh_section(zsh, name);
        EXPECT_FALSE(options.empty()) << help.output;
        for (const std::string &option : options) {
            SCOPED_TRACE(option);
            bool level = option.size() == 2 && option[1] >= '1' && option[1] <= '9';
            EXPECT_TRUE(contains(page, "*" + option + "*") || (level && contains(page, "*-1* ... *-9*")));
            if (*c.command == '\0')
                continue;  // kspack --help and --version: completed with the commands
            EXPECT_TRUE(has_word(bash_options, option)) << "not in the bash completion: " << bash_options;
            EXPECT_TRUE(has_word(zsh_options, option)) << "not in the zsh completion: " << zsh_options;
        }
    }
}

// An installed kspack takes the boot files from share/kspack/windows/x86
// (or x64 with --arch x64) beside its bin directory (where the
// kspack-windows package puts them) before any Windows build tree.
TEST(packaging, installed_media_command_takes_the_boot_files_under_share)
{
    TempDir prefix, work;
    install_into(prefix.path);
    for (const char *arch : {"x86", "x64"}) {
        std::string boot = prefix.file(std::string("share/kspack/windows/") + arch);
        fs::create_directories(boot);
        write_text(boot + "/KSBOOT16.EXE", std::string("MZ installed bootstrapper ") + arch);
        write_text(boot + "/KSPACK16.DLL", std::string("MZ installed library ") + arch);
    }
    fs::create_directories(work.file("src"));
    write_text(work.file("src/SETUP.EXE"), "MZ not really a program");
    for (const char *arch : {"x86", "x64"}) {
        SCOPED_TRACE(arch);
        std::string media = work.file(std::string("media-") + arch);
        std::string option = std::string(arch) == "x86" ? "" : " --arch x64";
        run_or_fail(shell_quote(prefix.file("bin/kspack")) + " media --program SETUP.EXE" + option + " " +
                    shell_quote(work.file("src")) + " " + shell_quote(media));
        EXPECT_EQ(read_text(media + "/KSBOOT16.EXE"), std::string("MZ installed bootstrapper ") + arch);
        EXPECT_EQ(read_text(media + "/KSPACK16.DLL"), std::string("MZ installed library ") + arch);
    }
}
