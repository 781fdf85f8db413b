// Tests of the Debian packages that scripts/package builds from this tree
// (the CTest fixture debian_packages builds them once into
// KSPACK_PACKAGES_DIR before these cases run): what each package holds,
// the packages unpacked into a scratch root with dpkg -x and used from
// there (manual pages, completion, kspack media with the Windows programs
// of kspack-windows, C programs built through pkg-config and find_package
// against libkspack16-dev), installed into and removed from a scratch dpkg
// database, lintian's findings, and, as root in CI, an installation into
// the system itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

const std::string kMultiarchLib = std::string("usr/lib/") + KSPACK_MULTIARCH;
const std::string kLibrary = std::string("libkspack16.so.") + KSPACK_VERSION;
const std::string kWindowsDir = "usr/share/kspack/windows/x64";
const std::vector<std::string> kPackages = {"libkspack16-0", "libkspack16-dev", "kspack", "kspack-windows"};

std::string run_or_fail(const std::string &command)
{
    CommandResult result = run_command(command);
    EXPECT_EQ(result.exit_code, 0) << command << "\n" << result.output;
    return result.output;
}

std::string trimmed(std::string text)
{
    text.erase(text.find_last_not_of("\n") + 1);
    return text;
}

std::string read_text(const std::string &path)
{
    Bytes bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// The .deb of package in the package directory ("" when there is none).
std::string package_file(const std::string &package)
{
    std::string architecture = package == "kspack-windows" ? "all" : KSPACK_DEB_ARCH;
    std::string path = std::string(KSPACK_PACKAGES_DIR) + "/" + package + "_" + KSPACK_VERSION + "_" +
                       architecture + ".deb";
    return file_exists(path) ? path : "";
}

std::string all_package_files()
{
    std::string files;
    for (const std::string &package : kPackages) {
        files += ' ';
        files += shell_quote(package_file(package));
    }
    return files;
}

// Every package unpacked with dpkg -x into one scratch root.
struct UnpackedRoot {
    TempDir dir;
    UnpackedRoot()
    {
        for (const std::string &package : kPackages)
            run_or_fail("dpkg -x " + shell_quote(package_file(package)) + " " + shell_quote(dir.path));
    }
    std::string file(const std::string &name) const { return dir.file(name); }
};

void require_packages()
{
    for (const std::string &package : kPackages)
        ASSERT_FALSE(package_file(package).empty()) << package << " not built in " << KSPACK_PACKAGES_DIR;
}

}  // namespace

struct PackageCase {
    const char *package;
    const char *multi_arch;
    std::vector<std::string> files;     // paths relative to /, lib standing for the multiarch directory
    std::vector<std::string> depends;   // names that Depends must mention
};

TEST(debian_packages, each_package_holds_its_part_with_the_right_fields)
{
    require_packages();
    const PackageCase cases[] = {
        {"libkspack16-0", "same", {"@LIB/" + kLibrary, "@LIB/libkspack16.so.0 -> " + kLibrary,
                                   "usr/share/doc/libkspack16-0/copyright"},
         {"libc6", "libstdc++6"}},
        {"libkspack16-dev", "same", {"usr/include/kspack16.h", "@LIB/libkspack16.so -> libkspack16.so.0",
                                     "@LIB/libkspack16.a", "@LIB/pkgconfig/kspack16.pc",
                                     "@LIB/cmake/kspack16/kspack16Config.cmake",
                                     "@LIB/cmake/kspack16/kspack16Targets.cmake",
                                     "usr/share/man/man3/kspack16.3.gz"},
         {std::string("libkspack16-0 (= ") + KSPACK_VERSION + ")"}},
        {"kspack", "foreign", {"usr/bin/kspack", "usr/share/man/man1/kspack.1.gz", "usr/share/man/man1/kspack-zip.1.gz",
                        "usr/share/man/man1/kspack-unzip.1.gz", "usr/share/man/man1/kspack-cab.1.gz",
                        "usr/share/man/man1/kspack-media.1.gz", "usr/share/bash-completion/completions/kspack",
                        "usr/share/zsh/vendor-completions/_kspack"},
         {"libc6"}},
        {"kspack-windows", "foreign", {kWindowsDir + "/KSBOOT16.EXE", kWindowsDir + "/KSPACK16.DLL",
                                       kWindowsDir + "/kspack.exe"},
         {}},
    };
    for (const PackageCase &c : cases) {
        SCOPED_TRACE(c.package);
        std::string deb = shell_quote(package_file(c.package));
        EXPECT_EQ(run_or_fail("dpkg-deb -f " + deb + " Package Version"),
                  std::string("Package: ") + c.package + "\nVersion: " + KSPACK_VERSION + "\n");
        EXPECT_EQ(trimmed(run_or_fail("dpkg-deb -f " + deb + " Multi-Arch")), c.multi_arch);
        std::string depends = run_or_fail("dpkg-deb -f " + deb + " Depends");
        for (const std::string &name : c.depends)
            EXPECT_TRUE(contains(depends, name)) << name << " not in " << depends;
        std::string contents = run_or_fail("dpkg-deb -c " + deb);
        for (std::string file : c.files) {
            if (file.rfind("@LIB", 0) == 0)
                file = kMultiarchLib + file.substr(4);
            EXPECT_TRUE(contains(contents, " ./" + file + (contains(file, " -> ") ? "" : "\n")))
                << file << " not in\n" << contents;
        }
    }
    // Nothing native in the Windows package, nothing of Windows in the others.
    EXPECT_EQ(run_or_fail("dpkg-deb -f " + shell_quote(package_file("kspack-windows")) + " Architecture"),
              "all\n");
    EXPECT_FALSE(contains(run_or_fail("dpkg-deb -c " + shell_quote(package_file("kspack"))), ".exe"));
}

TEST(debian_packages, library_package_has_symbols_and_the_ldconfig_trigger)
{
    require_packages();
    TempDir control;
    run_or_fail("dpkg-deb -e " + shell_quote(package_file("libkspack16-0")) + " " + shell_quote(control.path));
    std::string symbols = read_text(control.file("symbols"));
    std::set<std::string> listed;
    std::istringstream lines(symbols);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(" ", 0) == 0)
            listed.insert(line.substr(1, line.find('@') - 1));
    EXPECT_EQ(listed, (std::set<std::string>{"CABCLOSE", "CABINSERTFILE", "CABOPEN", "CABREADFILE", "UNZIP", "ZIP"}))
        << symbols;
    EXPECT_TRUE(contains(symbols, "libkspack16.so.0 libkspack16-0 #MINVER#")) << symbols;
    // The exports the library really has are the ones the file lists.
    UnpackedRoot root;
    std::string dynamic = run_or_fail("nm -D --defined-only " + shell_quote(root.file(kMultiarchLib + "/" + kLibrary)));
    for (const std::string &name : listed)
        EXPECT_TRUE(contains(dynamic, " T " + name + "\n")) << name;
    EXPECT_TRUE(contains(read_text(control.file("triggers")), "activate-noawait ldconfig"));
}

// The Windows architectures the package carries: x64, and x86 where the
// tree has the 32-bit toolchain; with the PE machine of each.
std::map<std::string, uint16_t> windows_architectures()
{
    std::map<std::string, uint16_t> architectures = {{"x64", 0x8664}};
    if (file_exists(std::string(KSPACK_SOURCE_DIR) + "/cmake/mingw-w64-i686.cmake"))
        architectures["x86"] = 0x014c;
    return architectures;
}

// The machine field of a PE file's COFF header (0 when data is no PE file).
uint16_t pe_machine(const Bytes &data)
{
    if (data.size() < 0x40 || data[0] != 'M' || data[1] != 'Z')
        return 0;
    size_t pe = data[0x3c] | data[0x3d] << 8 | data[0x3e] << 16 | size_t(data[0x3f]) << 24;
    if (pe + 6 > data.size() || std::string(data.begin() + pe, data.begin() + pe + 4) != std::string("PE\0\0", 4))
        return 0;
    return uint16_t(data[pe + 4] | data[pe + 5] << 8);
}

TEST(debian_packages, windows_package_carries_the_programs_of_each_architecture)
{
    require_packages();
    UnpackedRoot root;
    for (const auto &[architecture, machine] : windows_architectures()) {
        for (const char *name : {"KSBOOT16.EXE", "KSPACK16.DLL", "kspack.exe"}) {
            SCOPED_TRACE(architecture + "/" + name);
            std::string path = root.file("usr/share/kspack/windows/" + architecture + "/" + name);
            ASSERT_TRUE(file_exists(path));
            EXPECT_EQ(pe_machine(read_file(path)), machine);
        }
    }
    std::string description = run_or_fail("dpkg-deb -f " + shell_quote(package_file("kspack-windows")) + " Description");
    for (const auto &[architecture, machine] : windows_architectures())
        EXPECT_TRUE(contains(description, "/usr/share/kspack/windows/" + architecture + "/")) << description;
    EXPECT_FALSE(contains(description, "${")) << description;
}

TEST(debian_packages, manual_pages_render_without_warnings)
{
    require_packages();
    UnpackedRoot root;
    const struct {
        const char *page;
        std::vector<std::string> sections;
    } pages[] = {
        {"man1/kspack.1.gz", {"NAME", "SYNOPSIS", "EXAMPLES", "EXIT STATUS"}},
        {"man1/kspack-zip.1.gz", {"NAME", "SYNOPSIS", "OPTIONS", "EXAMPLES", "EXIT STATUS"}},
        {"man1/kspack-unzip.1.gz", {"NAME", "SYNOPSIS", "OPTIONS", "EXAMPLES", "EXIT STATUS"}},
        {"man1/kspack-cab.1.gz", {"NAME", "SYNOPSIS", "OPTIONS", "EXAMPLES", "EXIT STATUS"}},
        {"man1/kspack-media.1.gz", {"NAME", "SYNOPSIS", "OPTIONS", "FILES", "EXAMPLES", "EXIT STATUS"}},
        {"man3/kspack16.3.gz", {"NAME", "SYNOPSIS", "RETURN VALUE", "EXAMPLES"}},
    };
    for (const auto &page : pages) {
        SCOPED_TRACE(page.page);
        std::string path = root.file(std::string("usr/share/man/") + page.page);
        // man -l renders the page; groff's warnings go to standard error,
        // which is kept apart so that any of them fails the case.
        std::string errors = root.file("errors.txt");
        CommandResult shown = run_command("MANWIDTH=80 man --warnings -l " + shell_quote(path) + " 2>" +
                                          shell_quote(errors));
        EXPECT_EQ(shown.exit_code, 0);
        EXPECT_EQ(read_text(errors), "");
        for (const std::string &section : page.sections)
            EXPECT_TRUE(contains(shown.output, "\n" + section + "\n")) << section << " missing:\n" << shown.output;
    }
    // man finds the pages by name under the unpacked root's manual tree.
    std::string manpath = "MANPATH=" + shell_quote(root.file("usr/share/man")) + " man -w ";
    EXPECT_EQ(trimmed(run_or_fail(manpath + "kspack")), root.file("usr/share/man/man1/kspack.1.gz"));
    EXPECT_EQ(trimmed(run_or_fail(manpath + "3 kspack16")), root.file("usr/share/man/man3/kspack16.3.gz"));
}

TEST(debian_packages, completion_offers_commands_and_options)
{
    require_packages();
    UnpackedRoot root;
    if (have_tool("bash") && file_exists("/usr/share/bash-completion/bash_completion")) {
        // The completion function as bash calls it, for "kspack " and "kspack zip --b".
        std::string script = "source /usr/share/bash-completion/bash_completion; source " +
                             shell_quote(root.file("usr/share/bash-completion/completions/kspack")) +
                             "; complete_words() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(( $# - 1 )); "
                             "COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}; COMPREPLY=(); "
                             "_kspack kspack \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"; "
                             "echo \"${COMPREPLY[*]}\"; }; complete_words kspack ''; complete_words kspack zip --b; "
                             "complete_words kspack cab l; complete -p kspack";
        EXPECT_EQ(run_or_fail("bash -c " + shell_quote(script)),
                  "zip unzip cab media --help --version\n--best\nlist\ncomplete -F _kspack kspack\n");
    }
    if (have_tool("zsh"))
        run_or_fail("zsh -n " + shell_quote(root.file("usr/share/zsh/vendor-completions/_kspack")));
}

// The unpacked kspack media finds the programs of kspack-windows without
// --boot-dir: with --arch (where the command has it) those of each
// architecture, else the x64 ones.
TEST(debian_packages, installed_kspack_media_takes_the_windows_programs_of_kspack_windows)
{
    require_packages();
    UnpackedRoot root;
    TempDir work;
    fs::create_directories(work.file("src"));
    write_text(work.file("src/README.TXT"), "read me\n");
    write_text(work.file("src/SETUP.EXE"), "MZ not really a program");
    write_text(work.file("list"), "README.TXT\nSETUP.EXE\n");
    std::string kspack = shell_quote(root.file("usr/bin/kspack"));
    bool has_arch = contains(run_or_fail(kspack + " media --help"), "--arch");
    std::map<std::string, uint16_t> architectures = windows_architectures();
    if (!has_arch)
        architectures = {{"x64", 0x8664}};
    for (const auto &[architecture, machine] : architectures) {
        SCOPED_TRACE(architecture);
        std::string media = work.file("media-" + architecture);
        run_or_fail(kspack + " media " + (has_arch ? "--arch " + architecture + " " : "") +
                    shell_quote(work.file("src")) + " " + shell_quote(work.file("list")) + " " + shell_quote(media));
        for (const char *name : {"KSBOOT16.EXE", "KSPACK16.DLL"}) {
            SCOPED_TRACE(name);
            Bytes shipped = read_file(root.file("usr/share/kspack/windows/" + architecture + "/" + name));
            EXPECT_EQ(pe_machine(shipped), machine);
            EXPECT_EQ(read_file(media + "/" + name), shipped);
        }
        run_or_fail(kspack + " media --verify " + shell_quote(media) + " " + shell_quote(work.file("src")));
    }
}

TEST(debian_packages, c_programs_build_against_the_installed_dev_package)
{
    require_packages();
    if (!have_tool("pkg-config"))
        GTEST_SKIP() << "no pkg-config";
    UnpackedRoot root;
    TempDir work;
    std::string libdir = root.file(kMultiarchLib);
    std::string pkg_config = "PKG_CONFIG_PATH=" + shell_quote(libdir + "/pkgconfig") + " pkg-config ";
    EXPECT_EQ(run_or_fail(pkg_config + "--modversion kspack16"), std::string(KSPACK_VERSION) + "\n");
    EXPECT_TRUE(fs::equivalent(trimmed(run_or_fail(pkg_config + "--variable=libdir kspack16")), libdir));
    std::string client = shell_quote(std::string(KSPACK_CONSUMER_DIR) + "/client.c");
    std::string cc = shell_quote(KSPACK_C_COMPILER) + " -std=c11 -Wall -Werror ";

    // Shared: the program needs libkspack16.so.0, found in the unpacked root.
    std::string shared = work.file("client-shared");
    run_or_fail(cc + "-o " + shell_quote(shared) + " " + client + " $(" + pkg_config + "--cflags --libs kspack16)");
    EXPECT_TRUE(contains(run_or_fail("readelf -d " + shell_quote(shared)), "Shared library: [libkspack16.so.0]"));
    EXPECT_EQ(run_or_fail("LD_LIBRARY_PATH=" + shell_quote(libdir) + " " + shell_quote(shared) + " " +
                          shell_quote(work.path)),
              "client ok\n");

    // Static: libkspack16.a and the private libraries pkg-config names.
    std::string fixed = work.file("client-static");
    run_or_fail(cc + "-o " + shell_quote(fixed) + " " + client + " $(" + pkg_config + "--cflags kspack16) " +
                shell_quote(libdir + "/libkspack16.a") + " $(" + pkg_config +
                "--static --libs kspack16 | sed 's/-lkspack16 //')");
    EXPECT_FALSE(contains(run_or_fail("readelf -d " + shell_quote(fixed)), "libkspack16"));
    EXPECT_EQ(run_or_fail(shell_quote(fixed) + " " + shell_quote(work.path)), "client ok\n");
}

TEST(debian_packages, cmake_program_builds_against_the_installed_dev_package)
{
    require_packages();
    UnpackedRoot root;
    TempDir build, work;
    run_or_fail(shell_quote(KSPACK_CMAKE) + " -S " + shell_quote(KSPACK_CONSUMER_DIR) + " -B " +
                shell_quote(build.path) + " -G " + shell_quote(KSPACK_GENERATOR) +
                " -DCMAKE_MAKE_PROGRAM=" + shell_quote(KSPACK_MAKE_PROGRAM) +
                " -DCMAKE_C_COMPILER=" + shell_quote(KSPACK_C_COMPILER) +
                " -DCMAKE_PREFIX_PATH=" + shell_quote(root.file("usr")));
    run_or_fail(shell_quote(KSPACK_CMAKE) + " --build " + shell_quote(build.path));
    EXPECT_EQ(run_or_fail(shell_quote(build.file("client")) + " " + shell_quote(work.path)), "client ok\n");
}

TEST(debian_packages, packages_install_and_remove_cleanly_in_a_scratch_dpkg_root)
{
    require_packages();
    if (!have_tool("dpkg"))
        GTEST_SKIP() << "no dpkg";
    // A dpkg database of its own, outside any chroot; the dependencies on
    // the system's libraries are not in it, hence --force-depends.
    TempDir dir;
    std::string root = dir.file("root");
    fs::create_directories(root + "/var/lib/dpkg/info");
    fs::create_directories(root + "/var/lib/dpkg/updates");
    write_text(root + "/var/lib/dpkg/status", "");
    std::string dpkg = "dpkg --root=" + shell_quote(root) +
                       " --force-not-root --force-script-chrootless --force-depends --log=/dev/null ";
    run_or_fail(dpkg + "-i" + all_package_files());
    EXPECT_TRUE(fs::is_regular_file(root + "/" + kMultiarchLib + "/" + kLibrary));
    EXPECT_EQ(run_command(shell_quote(root + "/usr/bin/kspack") + " --help").exit_code, 0);
    for (const std::string &package : kPackages)
        EXPECT_TRUE(contains(run_or_fail(dpkg + "-s " + package), "Status: install ok installed")) << package;
    EXPECT_TRUE(contains(run_or_fail(dpkg + "-L libkspack16-0"), "/" + kMultiarchLib + "/" + kLibrary));
    run_or_fail(dpkg + "--purge kspack-windows kspack libkspack16-dev libkspack16-0");
    // Nothing of the packages is left: no file or link outside dpkg's database.
    std::vector<std::string> left;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() == fs::path(root + "/var")) {
            it.disable_recursion_pending();
            continue;
        }
        left.push_back(it->path().string());
    }
    EXPECT_TRUE(left.empty()) << left.front();
}

// lintian's report that scripts/package saved beside the packages: no
// error, and no warning but these, each with its reason.
TEST(debian_packages, lintian_reports_no_errors_and_only_known_warnings)
{
    require_packages();
    if (!have_tool("lintian"))
        GTEST_SKIP() << "no lintian";
    const std::map<std::string, std::string> known = {
        // A new package that closes no bug: the kit is not uploaded to Debian,
        // so there is no "intent to package" bug for the changelog to close.
        {"initial-upload-closes-no-bugs", "not uploaded to Debian"},
    };
    std::string report = read_text(std::string(KSPACK_PACKAGES_DIR) + "/lintian.txt");
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
        if (line.rfind("W: ", 0) != 0)
            continue;
        std::string tag = line.substr(line.find(": ", 3) + 2);
        tag = tag.substr(0, tag.find(' '));
        EXPECT_TRUE(known.count(tag)) << "a new lintian warning: " << line;
    }
}

// Into the real system: only as root and only where asked for (CI, which
// runs on a machine of its own, or KSPACK_SYSTEM_INSTALL_TEST=1), and only
// when none of the packages and none of their files are there already.
TEST(debian_packages, packages_install_and_purge_cleanly_in_the_system)
{
    const char *ci = std::getenv("CI");
    const char *asked = std::getenv("KSPACK_SYSTEM_INSTALL_TEST");
    if (!((ci != nullptr && *ci != '\0') || (asked != nullptr && std::string(asked) == "1")))
        GTEST_SKIP() << "installs into the system only in CI or with KSPACK_SYSTEM_INSTALL_TEST=1";
    if (run_command("test \"$(id -u)\" = 0").exit_code != 0 || !have_tool("apt-get"))
        GTEST_SKIP() << "needs root and apt-get";
    for (const std::string &package : kPackages)
        if (run_command("dpkg-query -W " + package).exit_code == 0)
            GTEST_SKIP() << package << " is installed already; it is left alone";
    if (file_exists("/usr/bin/kspack") || file_exists("/usr/include/kspack16.h"))
        GTEST_SKIP() << "a kspack is installed already; it is left alone";
    require_packages();
    TempDir work;
    // apt-get waits for the package database if another installation holds it.
    run_or_fail("apt-get install -y -qq -o DPkg::Lock::Timeout=300" + all_package_files());
    EXPECT_EQ(run_command("kspack --help").exit_code, 0);
    EXPECT_TRUE(contains(run_or_fail("ldconfig -p"), "libkspack16.so.0"));
    // kspack media on PATH takes the bootstrapper from kspack-windows.
    fs::create_directories(work.file("src"));
    write_text(work.file("src/SETUP.EXE"), "MZ not really a program");
    run_or_fail("kspack media --program SETUP.EXE " + shell_quote(work.file("src")) + " " + shell_quote(work.file("media")));
    Bytes taken = read_file(work.file("media/KSBOOT16.EXE"));
    bool from_package = false;
    for (const auto &[architecture, machine] : windows_architectures())
        from_package |= taken == read_file("/usr/share/kspack/windows/" + architecture + "/KSBOOT16.EXE");
    EXPECT_TRUE(from_package) << "the media's KSBOOT16.EXE is none of kspack-windows";
    if (have_tool("pkg-config")) {
        std::string program = work.file("client");
        run_or_fail(shell_quote(KSPACK_C_COMPILER) + " -o " + shell_quote(program) + " " +
                    shell_quote(std::string(KSPACK_CONSUMER_DIR) + "/client.c") +
                    " $(pkg-config --cflags --libs kspack16)");
        EXPECT_EQ(run_or_fail(shell_quote(program) + " " + shell_quote(work.path)), "client ok\n");  // through ld.so.cache
    }
    run_or_fail("apt-get purge -y -qq -o DPkg::Lock::Timeout=300 kspack-windows kspack libkspack16-dev libkspack16-0");
    EXPECT_FALSE(file_exists("/usr/bin/kspack"));
    EXPECT_FALSE(file_exists("/" + kMultiarchLib + "/" + kLibrary));
    EXPECT_FALSE(file_exists("/" + kMultiarchLib + "/pkgconfig/kspack16.pc"));
    EXPECT_FALSE(file_exists("/" + kWindowsDir + "/KSBOOT16.EXE"));
    for (const std::string &package : kPackages) {
        CommandResult state = run_command("dpkg-query -W -f='${Status}' " + package);
        EXPECT_TRUE(state.exit_code != 0 || contains(state.output, "not-installed")) << package << state.output;
    }
}
