// Whole-file reads and replacement: what the registration store relies on,
// and what a port of the platform seam must keep.
#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/files.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;
using platform::file_error;
using platform::read_whole_file;
using platform::replace_whole_file;

class whole_file : public testing::Test {
protected:
    testenv::temp_dir dir;
};

TEST_F(whole_file, a_missing_file_or_folder_is_no_file)
{
    EXPECT_EQ(read_whole_file(dir.path() / "absent"), std::nullopt);
    EXPECT_EQ(read_whole_file(dir.path() / "absent" / "deeper" / "file"), std::nullopt);
    // A regular file where a folder of the path should be: ENOTDIR.
    std::ofstream(dir.path() / "plain") << "x";
    EXPECT_EQ(read_whole_file(dir.path() / "plain" / "file"), std::nullopt);
}

TEST_F(whole_file, replaces_and_reads_back_every_byte)
{
    const fs::path path = dir.path() / "new" / "folder" / "file.conf";
    std::string contents(10000, '\0');
    for (std::size_t i = 0; i < contents.size(); ++i)
        contents[i] = static_cast<char>(i * 7);
    replace_whole_file(path, contents);
    EXPECT_EQ(read_whole_file(path), contents);

    replace_whole_file(path, "shorter");
    EXPECT_EQ(read_whole_file(path), "shorter");
    replace_whole_file(path, "");
    EXPECT_EQ(read_whole_file(path), "");

    // Only the file itself is left, readable by every user.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), {}), 1);
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0644));
}

TEST_F(whole_file, anything_but_a_regular_file_is_refused_without_waiting)
{
    const fs::path folder = dir.path() / "folder";
    fs::create_directory(folder);
    EXPECT_THROW(read_whole_file(folder), file_error);

    // No writer ever opens it: a blocking open would hang the test.
    const fs::path fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    try {
        read_whole_file(fifo);
        ADD_FAILURE() << "a FIFO was read";
    } catch (const file_error& e) {
        EXPECT_EQ(std::string(e.what()), fifo.string() + " is not a regular file");
    }
}

TEST_F(whole_file, a_file_that_cannot_be_placed_names_the_failing_step)
{
    // Root writes everywhere: a folder below a regular file cannot be made.
    std::ofstream(dir.path() / "plain") << "x";
    try {
        replace_whole_file(dir.path() / "plain" / "sub" / "file", "data");
        ADD_FAILURE() << "written below a regular file";
    } catch (const file_error& e) {
        EXPECT_THAT(e.what(), testing::StartsWith("create_directories " +
                                                  (dir.path() / "plain" / "sub").string() + ": "));
    }
    // A folder in the file's place: the rename fails and no temporary is left.
    const fs::path taken = dir.path() / "taken";
    fs::create_directories(taken / "inside");
    EXPECT_THROW(replace_whole_file(taken, "data"), file_error);
    EXPECT_TRUE(fs::is_directory(taken));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2); // plain, taken
}

} // namespace
