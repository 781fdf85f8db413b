// Tests of the installation: `cmake --install` of this build tree into a
// temporary prefix, programs built against the result through pkg-config
// and through find_package, and the Debian package of cpack, unpacked,
// installed into a scratch dpkg root and removed again (and, as root in CI,
// into the system itself).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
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

// The package that cpack builds from this tree, in dir; its path.
std::string build_debian_package(const TempDir &dir)
{
    run_or_fail(shell_quote(KSPACK_CPACK) + " -G DEB --config " +
                shell_quote(std::string(KSPACK_BINARY_DIR) + "/CPackConfig.cmake") + " -B " +
                shell_quote(dir.file("deb")));
    std::string package = dir.file(std::string("deb/kspack_") + KSPACK_VERSION + "_amd64.deb");
    for (const auto &entry : fs::directory_iterator(dir.file("deb")))
        if (entry.path().extension() == ".deb")
            package = entry.path().string();
    return package;
}

// Runs the client program built against the installation in work; it
// prints "client ok" after a round trip through ZIP, UNZIP and a cabinet.
void expect_client_runs(const std::string &command, const TempDir &work)
{
    CommandResult result = run_command(command + " " + shell_quote(work.path));
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(result.output, "client ok\n");
}

bool is_root()
{
    return run_command("test \"$(id -u)\" = 0").exit_code == 0;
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

TEST(packaging, debian_package_installs_and_removes_cleanly_in_a_scratch_root)
{
    if (!have_tool("dpkg-deb") || !have_tool("dpkg"))
        GTEST_SKIP() << "no dpkg";
    TempDir dir;
    std::string package = build_debian_package(dir);
    ASSERT_TRUE(file_exists(package));
    EXPECT_EQ(run_or_fail("dpkg-deb -f " + shell_quote(package) + " Package Version"),
              std::string("Package: kspack\nVersion: ") + KSPACK_VERSION + "\n");
    std::string depends = run_or_fail("dpkg-deb -f " + shell_quote(package) + " Depends");
    EXPECT_NE(depends.find("libc6"), std::string::npos) << depends;
    std::string contents = run_or_fail("dpkg-deb -c " + shell_quote(package));
    const std::vector<std::string> files = {
        "./usr/bin/kspack", "./usr/include/kspack16.h", "./usr/lib/" + kLibrary,
        "./usr/lib/libkspack16.so.0 -> " + kLibrary, "./usr/lib/libkspack16.so -> libkspack16.so.0",
        "./usr/lib/pkgconfig/kspack16.pc", "./usr/lib/cmake/kspack16/kspack16Config.cmake"};
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        EXPECT_NE(contents.find(file), std::string::npos) << contents;
    }

    // A dpkg database of its own: the package is installed into the scratch
    // root and removed, with its maintainer scripts run outside any chroot
    // and ldconfig replaced by a stub that notes its calls.
    std::string root = dir.file("root");
    fs::create_directories(root + "/var/lib/dpkg/info");
    fs::create_directories(root + "/var/lib/dpkg/updates");
    write_text(root + "/var/lib/dpkg/status", "");
    fs::create_directories(dir.file("stub"));
    write_text(dir.file("stub/ldconfig"), "#!/bin/sh\necho ldconfig >> " + shell_quote(dir.file("ldconfig.log")) + "\n");
    fs::permissions(dir.file("stub/ldconfig"), fs::perms::owner_all);
    std::string dpkg = "PATH=" + shell_quote(dir.file("stub")) + ":\"$PATH\" dpkg --root=" + shell_quote(root) +
                       " --force-not-root --force-script-chrootless --force-depends --log=/dev/null ";
    run_or_fail(dpkg + "-i " + shell_quote(package));
    EXPECT_TRUE(fs::is_regular_file(root + "/usr/lib/" + kLibrary));
    EXPECT_TRUE(fs::is_regular_file(root + "/usr/bin/kspack"));
    EXPECT_EQ(run_command(shell_quote(root + "/usr/bin/kspack") + " --help").exit_code, 0);
    std::string listed = run_or_fail(dpkg + "-L kspack");
    EXPECT_NE(listed.find("/usr/lib/" + kLibrary), std::string::npos) << listed;
    run_or_fail(dpkg + "-r kspack");
    // Nothing of the package is left: no file or link outside dpkg's database.
    std::vector<std::string> left;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() == fs::path(root + "/var")) {
            it.disable_recursion_pending();
            continue;
        }
        left.push_back(it->path().string());
    }
    EXPECT_TRUE(left.empty()) << left.front();
    EXPECT_EQ(read_file(dir.file("ldconfig.log")).size(), std::string("ldconfig\nldconfig\n").size());
}

// Into the real system: only as root and only where asked for (CI, which
// runs on a machine of its own, or KSPACK_SYSTEM_INSTALL_TEST=1), and only
// when no kspack package and none of its files are there already.
TEST(packaging, debian_package_installs_and_removes_cleanly_in_the_system)
{
    const char *ci = std::getenv("CI");
    const char *asked = std::getenv("KSPACK_SYSTEM_INSTALL_TEST");
    if (!((ci != nullptr && *ci != '\0') || (asked != nullptr && std::string(asked) == "1")))
        GTEST_SKIP() << "installs into the system only in CI or with KSPACK_SYSTEM_INSTALL_TEST=1";
    if (!is_root() || !have_tool("dpkg"))
        GTEST_SKIP() << "needs root and dpkg";
    if (run_command("dpkg-query -W kspack").exit_code == 0 || file_exists("/usr/bin/kspack") ||
        file_exists("/usr/include/kspack16.h"))
        GTEST_SKIP() << "a kspack is installed already; it is left alone";
    TempDir dir, work;
    std::string package = build_debian_package(dir);
    // apt-get waits for the package database if another installation holds it.
    run_or_fail("apt-get install -y -qq -o DPkg::Lock::Timeout=300 " + shell_quote(package));
    EXPECT_EQ(run_command("kspack --help").exit_code, 0);
    EXPECT_NE(run_or_fail("ldconfig -p").find("libkspack16.so.0"), std::string::npos);
    std::string program = work.file("client");
    if (have_tool("pkg-config")) {
        run_or_fail(shell_quote(KSPACK_C_COMPILER) + " -o " + shell_quote(program) + " " +
                    shell_quote(std::string(KSPACK_CONSUMER_DIR) + "/client.c") +
                    " $(pkg-config --cflags --libs kspack16)");
        expect_client_runs(shell_quote(program), work);  // found through ld.so.cache
    }
    run_or_fail("apt-get purge -y -qq -o DPkg::Lock::Timeout=300 kspack");
    EXPECT_FALSE(file_exists("/usr/bin/kspack"));
    EXPECT_FALSE(file_exists("/usr/lib/" + kLibrary));
    EXPECT_FALSE(file_exists("/usr/lib/pkgconfig/kspack16.pc"));
    CommandResult state = run_command("dpkg-query -W -f='${Status}' kspack");
    EXPECT_TRUE(state.exit_code != 0 || state.output.find("not-installed") != std::string::npos) << state.output;
}
