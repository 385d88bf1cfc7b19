/*
 * Tests OutputFile, which writes to a uniquely named ".part" file beside its target and moves it
 * into place only on commit. Each test runs in a folder of its own under the system's temporary
 * directory, named after the test, emptied in SetUp and removed in TearDown. The tests cover: the
 * target appearing only when committed, abandonment leaving the old file and no temporary,
 * Existing::Refuse against Existing::Replace, a target that appears before commit, unwritable
 * paths, and devices written directly.
 */
#include "host/ExitCodes.h"
#include "outputs/OutputFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using tavrel::cli::CommandError;
using tavrel::cli::Existing;
using tavrel::cli::OutputFile;

namespace {

class OutputFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The test's name keeps the folders of different tests apart.
        dir = fs::temp_directory_path() /
              ("tavrel-output-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    static std::string read(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

    fs::path dir;
};

TEST_F(OutputFileTest, TheFileAppearsOnlyWhenCommittedFromATemporaryFileBesideIt)
{
    const fs::path target = dir / "out.csv";
    OutputFile out(target.string(), Existing::Refuse);
    std::fputs("a,b\n", out.stream());
    EXPECT_FALSE(fs::exists(target));
    const fs::path working(out.working_path());
    EXPECT_EQ(working.parent_path(), dir);
    // The working name is the target's name, a dot, something unique and ".part".
    EXPECT_EQ(working.filename().string().rfind("out.csv.", 0), 0u) << working;
    EXPECT_EQ(working.extension(), ".part");
    EXPECT_TRUE(fs::exists(working));
    out.commit();
    EXPECT_EQ(read(target), "a,b\n");
    EXPECT_FALSE(fs::exists(working));
}

TEST_F(OutputFileTest, AnAbandonedFileLeavesTheOldContentAndNoTemporaryFile)
{
    const fs::path target = dir / "out.csv";
    write(target, "old\n");
    std::string working;
    {
        OutputFile out(target.string(), Existing::Replace);
        working = out.working_path();
        std::fputs("half a ro", out.stream());
    }  // an error path: never committed
    EXPECT_EQ(read(target), "old\n");
    // An output dropped without commit removes its working file.
    EXPECT_FALSE(fs::exists(working));
}

TEST_F(OutputFileTest, AnExistingFileIsReplacedOnlyWhenAllowed)
{
    const fs::path target = dir / "out.csv";
    write(target, "old\n");
    try {
        OutputFile refused(target.string(), Existing::Refuse);
        ADD_FAILURE() << "opened an existing file without leave to replace it";
    } catch (const CommandError& e) {
        EXPECT_NE(std::string(e.what()).find("already exists; give --force"), std::string::npos) << e.what();
    }
    EXPECT_EQ(read(target), "old\n");
    // A refused target creates no working file, so the folder still holds just out.csv.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    OutputFile out(target.string(), Existing::Replace);
    std::fputs("new\n", out.stream());
    out.commit();
    EXPECT_EQ(read(target), "new\n");
}

TEST_F(OutputFileTest, AFileThatAppearsMeanwhileIsLeftAsItIsAndOursIsKeptBesideIt)
{
    // Two recordings to one path: the second to finish must not replace the
    // first's file unasked, nor lose its own data.
    const fs::path target = dir / "out.csv";
    OutputFile out(target.string(), Existing::Refuse);
    const std::string working = out.working_path();
    std::fputs("ours\n", out.stream());
    // Written after opening and before commit. Under Refuse, commit then throws and names the path
    // where our data was kept.
    write(target, "theirs\n");
    try {
        out.commit();
        ADD_FAILURE() << "replaced a file that appeared meanwhile";
    } catch (const CommandError& e) {
        EXPECT_NE(std::string(e.what()).find("kept as " + working), std::string::npos) << e.what();
    }
    EXPECT_EQ(read(target), "theirs\n");
    EXPECT_EQ(read(working), "ours\n");
}

TEST_F(OutputFileTest, EveryOutputHasATemporaryFileOfItsOwnAndLeftoversAreNeverTouched)
{
    const fs::path target = dir / "out.csv";
    // A leftover at exactly "out.csv.part" must be neither reused nor removed.
    write(target.string() + ".part", "a crashed run's rows\n");
    OutputFile first(target.string(), Existing::Replace);
    OutputFile second(target.string(), Existing::Replace);
    EXPECT_NE(first.working_path(), second.working_path());
    EXPECT_NE(first.working_path(), target.string() + ".part");
    std::fputs("first\n", first.stream());
    std::fputs("second\n", second.stream());
    first.commit();
    second.commit();
    // Both may Replace, so the later commit wins.
    EXPECT_EQ(read(target), "second\n");
    EXPECT_EQ(read(target.string() + ".part"), "a crashed run's rows\n");
}

TEST_F(OutputFileTest, PathsThatCannotBeWrittenFailAtOnceNamingThePath)
{
    const std::string missing_folder = (dir / "no-such-folder" / "out.csv").string();
    const std::string a_folder = dir.string();
    // A missing parent folder and a path that is itself a folder both throw when the output is
    // constructed, and the message names the path.
    for (const std::string& path : {missing_folder, a_folder}) {
        try {
            OutputFile out(path, Existing::Refuse);
            ADD_FAILURE() << "opened " << path;
        } catch (const CommandError& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
}

#if !defined(_WIN32)
TEST_F(OutputFileTest, ADeviceIsWrittenDirectlyNotReplaced)
{
    // Renaming a temporary file over /dev/null would replace the device.
    OutputFile out("/dev/null", Existing::Refuse);
    // A device gets no working file: its path is written directly.
    EXPECT_EQ(out.working_path(), "/dev/null");
    std::fputs("x\n", out.stream());
    out.commit();
    EXPECT_FALSE(fs::is_regular_file("/dev/null"));
}
#endif

}  // namespace
