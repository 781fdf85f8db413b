// kspack media with a tree of files: LIST lines with "/" or "\", --program
// taking every file below SOURCE_DIR, MEDIA_DIR mirroring the folders
// (plain and compressed files in them), earlier media with folders
// replaced, and the entries that cannot be listed reported, never dropped.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kspack16.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

std::string q(const std::string &text)
{
    return shell_quote(text);
}

// Goes through the raw bytes rather than a text stream, so CR LF pairs reach the comparisons
// unchanged and a zero byte does not end the string.
std::string text_of(const std::string &path)
{
    Bytes bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// The file lines of the setup.inf at path.
std::string file_lines(const std::string &path)
{
    std::string inf = text_of(path);
    // The 9 is the length of the marker: seven characters of "copied." plus CR and LF. What is
    // left starts at the first listed file, so the tests compare the list without the heading
    // lines. The marker has to be present for this to hold.
    return inf.substr(inf.find("copied.\r\n") + 9);
}

// A source tree of five files in a temporary folder of its own. The order of the members matters:
// dir is built first because source and media take their paths from it. The media folder itself is
// not created here.
struct TreeFixture {
    TempDir dir;
    std::string source = dir.file("source");
    std::string media = dir.file("media");

    TreeFixture()
    {
        put("data/CONFIG.INI", make_sample(SampleKind::text, 20000, 1));    // compressed
        put("data/sub/DEEP.BIN", make_sample(SampleKind::random, 3000, 2)); // plain
        put("data/sub/NOTES.TXT", make_sample(SampleKind::text, 9000, 3));  // compressed
        put("help/A.HLP", make_sample(SampleKind::random, 100, 4));         // plain
        put("bin/SETUP.EXE", make_sample(SampleKind::binary, 30000, 5));    // compressed
    }

    void put(const std::string &name, const Bytes &data)
    {
        // Parents are made first, as names may hold several folders; folders that already exist
        // are no error, so later files can share them.
        fs::create_directories(fs::path(source + "/" + name).parent_path());
        write_file(source + "/" + name, data);
    }

    // The program is named relative to SOURCE_DIR, not to the working directory.
    CommandResult run_program(const std::string &options = "") const
    {
        return kspack_command("media --no-boot --program bin/SETUP.EXE " + q(source) + " " + q(media) + " " + options);
    }
};

TEST(media_folders, the_media_mirror_the_tree)
{
    TreeFixture f;
    CommandResult result = f.run_program();
    ASSERT_EQ(result.exit_code, 0) << result.output;
    // Every file below SOURCE_DIR, sorted, the program last; "\" in setup.inf.
    EXPECT_EQ(file_lines(f.media + "/setup.inf"),
              "data\\CONFIG.INI\r\ndata\\sub\\DEEP.BIN\r\ndata\\sub\\NOTES.TXT\r\nhelp\\A.HLP\r\nbin\\SETUP.EXE\r\n");
    // A compressed file has "_" as the last character of its name on the media, as CONFIG.INI
    // becomes CONFIG.IN_, while setup.inf keeps the original name. Hence the two separate paths.
    struct Stored {
        const char *path;     // on the media
        const char *source;   // what it holds (expanded when compressed)
        bool compressed;
    } stored[] = {
        {"data/CONFIG.IN_", "data/CONFIG.INI", true},   {"data/sub/DEEP.BIN", "data/sub/DEEP.BIN", false},
        {"data/sub/NOTES.TX_", "data/sub/NOTES.TXT", true}, {"help/A.HLP", "help/A.HLP", false},
        {"bin/SETUP.EX_", "bin/SETUP.EXE", true},
    };
    for (const Stored &s : stored) {
        SCOPED_TRACE(s.path);
        std::string path = f.media + "/" + s.path;
        ASSERT_TRUE(fs::is_regular_file(path));
        if (s.compressed) {
            // Lies beside source and media, so it does not show up in the verify run below. Every
            // compressed entry expands to this same path, replacing the one before.
            std::string expanded = f.dir.file("expanded");
            ASSERT_EQ(UNZIP(path.c_str(), expanded.c_str()), 0);
            EXPECT_EQ(read_file(expanded), read_file(f.source + "/" + s.source));
        } else {
            EXPECT_EQ(read_file(path), read_file(f.source + "/" + s.source));
        }
    }
    CommandResult verify = kspack_command("media --verify --no-boot " + q(f.media) + " " + q(f.source));
    EXPECT_EQ(verify.exit_code, 0) << verify.output;
    EXPECT_TRUE(contains(verify.output, "5 listed files verified")) << verify.output;
}

TEST(media_folders, list_lines_take_either_separator)
{
    TreeFixture f;
    // Names three of the five files and mixes both separators, even though the output must use
    // only "\".
    write_text(f.dir.file("files.lst"), "data/CONFIG.INI\ndata\\sub\\DEEP.BIN\nbin/SETUP.EXE\n");
    CommandResult result =
        kspack_command("media --no-boot " + q(f.source) + " " + q(f.dir.file("files.lst")) + " " + q(f.media));
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(file_lines(f.media + "/setup.inf"), "data\\CONFIG.INI\r\ndata\\sub\\DEEP.BIN\r\nbin\\SETUP.EXE\r\n");
    // Shows that "\" was read as a separator: the file sits in real folders and not under one name
    // with backslashes in it.
    EXPECT_TRUE(fs::is_regular_file(f.media + "/data/sub/DEEP.BIN"));
    // A.HLP is not listed, so nothing calls for its folder.
    EXPECT_FALSE(fs::exists(f.media + "/help"));
}

TEST(media_folders, earlier_media_with_folders_are_replaced)
{
    TreeFixture f;
    ASSERT_EQ(f.run_program().exit_code, 0);
    // The new tree drops data/sub and help; their folders go with their files.
    fs::remove_all(f.source + "/data/sub");
    fs::remove_all(f.source + "/help");
    // Only the docs folder is checked afterwards, so the test does not depend on whether this
    // small file is stored compressed.
    f.put("docs/NEW.TXT", make_sample(SampleKind::text, 500, 6));
    CommandResult again = f.run_program();
    ASSERT_EQ(again.exit_code, 0) << again.output;
    EXPECT_FALSE(fs::exists(f.media + "/data/sub"));
    EXPECT_FALSE(fs::exists(f.media + "/help"));
    EXPECT_TRUE(fs::exists(f.media + "/docs"));
    EXPECT_EQ(kspack_command("media --verify --no-boot " + q(f.media) + " " + q(f.source)).exit_code, 0);
    // A file of the user's in a folder of the media stays, and keeps the folder.
    write_text(f.media + "/docs/MINE.TXT", "mine");
    // Leaves NEW.TXT without a source, so the next run has an old file to drop from docs while
    // MINE.TXT is still there.
    fs::remove_all(f.source + "/docs");
    ASSERT_EQ(f.run_program().exit_code, 0);
    EXPECT_EQ(text_of(f.media + "/docs/MINE.TXT"), "mine");
}

TEST(media_folders, entries_that_cannot_be_taken_are_reported)
{
    struct Case {
        const char *name;
        // A plain function pointer, so the lambdas capture nothing and change only the fixture
        // they are given. Relative link targets resolve from the folder of the link: "data" means
        // source/data, and "gone" means source/data/gone, which does not exist.
        void (*prepare)(TreeFixture &f);
        const char *message;
    } cases[] = {
        {"link_to_a_folder",
         [](TreeFixture &f) { fs::create_directory_symlink("data", f.source + "/linked"); },
         "is a link to a folder, which is not followed"},
        {"link_to_nothing", [](TreeFixture &f) { fs::create_symlink("gone", f.source + "/data/dangling"); },
         "is a link to nothing"},
        {"folder_link_out_of_the_source",
         [](TreeFixture &f) {
             fs::create_directories(f.dir.file("outside"));
             write_text(f.dir.file("outside/secret.txt"), "secret");
             // The link leads to a folder beside source, so out/secret.txt looks like a path below
             // SOURCE_DIR but is really outside it.
             fs::create_directory_symlink(f.dir.file("outside"), f.source + "/out");
             write_text(f.dir.file("files.lst"), "out/secret.txt\nbin/SETUP.EXE\n");
         },
         "lies in a folder that links to"},
        {"foreign_file_where_a_folder_goes",
         [](TreeFixture &f) {
             fs::create_directories(f.media);
             // Makes the folder look like earlier media whose list holds X.EXE but not data. The
             // file named data is therefore foreign, and it stands where the data folder has to
             // go.
             write_text(f.media + "/setup.inf", "a\r\nb\r\nc\r\nX.EXE\r\n");
             write_text(f.media + "/data", "the user's file");
         },
         "data exists and is not part of the earlier media; -f replaces it"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new tree for each case, so links and lists from one do not reach the next.
        TreeFixture f;
        c.prepare(f);
        // A case that wrote files.lst runs with LIST; the others use --program, which walks the
        // whole tree and so meets the links by itself.
        bool listed = fs::exists(f.dir.file("files.lst"));
        CommandResult result =
            listed ? kspack_command("media --no-boot " + q(f.source) + " " + q(f.dir.file("files.lst")) + " " + q(f.media))
                   : f.run_program();
        EXPECT_EQ(result.exit_code, 1) << result.output;
        EXPECT_TRUE(contains(result.output, c.message)) << result.output;
        // SETUP.EXE could be taken in every case, so a missing bin shows that the run stopped
        // before storing it.
        EXPECT_FALSE(fs::exists(f.media + "/bin"));
    }
}

TEST(media_folders, media_inside_the_source_are_not_taken_as_files)
{
    TreeFixture f;
    std::string inside = f.source + "/out";
    // Spelled out because run_program always writes to f.media. After this run the source tree
    // also holds the media, which the second run has to leave out of its list.
    CommandResult first = kspack_command("media --no-boot --program bin/SETUP.EXE " + q(f.source) + " " + q(inside));
    ASSERT_EQ(first.exit_code, 0) << first.output;
    CommandResult again = kspack_command("media --no-boot --program bin/SETUP.EXE " + q(f.source) + " " + q(inside));
    ASSERT_EQ(again.exit_code, 0) << again.output;
    EXPECT_FALSE(contains(file_lines(inside + "/setup.inf"), "out\\"));
}

}  // namespace
