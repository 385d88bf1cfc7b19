#include "ExitCodes.h"
#include "OutputFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using tavrel::cli::CommandError;
using tavrel::cli::OutputFile;

namespace {

class OutputFileTest : public testing::Test {
protected:
    void SetUp() override
    {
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

TEST_F(OutputFileTest, TheFileAppearsOnlyWhenCommitted)
{
    const fs::path target = dir / "out.csv";
    OutputFile out(target.string());
    std::fputs("a,b\n", out.stream());
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(out.working_path(), target.string() + ".part");
    out.commit();
    EXPECT_EQ(read(target), "a,b\n");
    EXPECT_FALSE(fs::exists(target.string() + ".part"));
}

TEST_F(OutputFileTest, AnAbandonedFileLeavesTheOldContentAndNoTemporaryFile)
{
    const fs::path target = dir / "out.csv";
    write(target, "old\n");
    {
        OutputFile out(target.string());
        std::fputs("half a ro", out.stream());
    }  // an error path: never committed
    EXPECT_EQ(read(target), "old\n");
    EXPECT_FALSE(fs::exists(target.string() + ".part"));
}

TEST_F(OutputFileTest, CommitReplacesAnExistingFile)
{
    const fs::path target = dir / "out.csv";
    write(target, "old\n");
    OutputFile out(target.string());
    std::fputs("new\n", out.stream());
    out.commit();
    EXPECT_EQ(read(target), "new\n");
}

TEST_F(OutputFileTest, PathsThatCannotBeWrittenFailAtOnceNamingThePath)
{
    const std::string missing_folder = (dir / "no-such-folder" / "out.csv").string();
    const std::string a_folder = dir.string();
    for (const std::string& path : {missing_folder, a_folder}) {
        try {
            OutputFile out(path);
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
    OutputFile out("/dev/null");
    EXPECT_EQ(out.working_path(), "/dev/null");
    std::fputs("x\n", out.stream());
    out.commit();
    EXPECT_FALSE(fs::is_regular_file("/dev/null"));
}
#endif

}  // namespace
