/*
 * Exercises a C file API inside a fresh temporary directory per test, made by mkdtemp in SetUp and
 * removed with everything in it in TearDown. A handle is opened for writing or reading, data goes
 * in through pf_file_write and back through pf_file_read, and close then destroy end it. The tests
 * also check the codes for the wrong mode, a closed handle, missing files and bad arguments, and
 * that a handle from a failed open still needs destroy. The last test compares
 * pf_get_current_directory with the process's working directory.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "streamrecv_pf/streamrecv_pf.h"

namespace {

class PfFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so the buffer must be writable; it
        // returns null on failure, which stops the test here.
        std::string templ = (std::filesystem::temp_directory_path() / "pf_file_XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir_ = templ;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string dir_;
};

std::vector<uint8_t> bytesOf(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) {
        // The i / 251 term shifts the pattern every 251 bytes, so it does not repeat every 256 and
        // a block read from the wrong offset shows up: i = 251 gives (1757 + 1) & 0xFF = 222.
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    }
    return bytes;
}

TEST_F(PfFileTest, WriteThenReadBack) {
    // Small pieces and one larger than the write buffer, so both paths run.
    const std::vector<uint8_t> content = bytesOf(200000);
    // The pieces add up to 200000, the full content, which the check after the loop relies on.
    const size_t pieces[] = {4, 8, 1, 100000, 3, 99984};
    pf_file* file = nullptr;
    ASSERT_EQ(pf_file_open_write(dir_.c_str(), "data.bin", &file), 0);
    size_t written = 0;
    for (size_t piece : pieces) {
        ASSERT_EQ(pf_file_write(file, content.data() + written, static_cast<int32_t>(piece)), 0);
        written += piece;
        // The reported size counts every byte written so far, including any still held in the
        // write buffer.
        EXPECT_EQ(pf_file_get_size(file), static_cast<int64_t>(written));
    }
    ASSERT_EQ(written, content.size());
    EXPECT_EQ(pf_file_read(file, std::vector<uint8_t>(4).data(), 4), PF_FILE_WRONG_MODE);
    EXPECT_EQ(pf_file_flush(file), 0);
    EXPECT_EQ(pf_file_close(file), 0);
    // A second close is reported as PF_FILE_CLOSED, while the handle itself stays usable for the
    // error message until destroy.
    EXPECT_EQ(pf_file_close(file), PF_FILE_CLOSED);
    EXPECT_NE(pf_file_get_last_error_msg(file), nullptr);
    EXPECT_EQ(pf_file_destroy(file), 0);

    ASSERT_EQ(pf_file_open_read(dir_.c_str(), "data.bin", &file), 0);
    EXPECT_EQ(pf_file_get_size(file), static_cast<int64_t>(content.size()));
    EXPECT_EQ(pf_file_write(file, content.data(), 4), PF_FILE_WRONG_MODE);
    // Ten spare bytes make the second read ask for more than is left, so it must return the short
    // count of 199996.
    std::vector<uint8_t> back(content.size() + 10);
    EXPECT_EQ(pf_file_read(file, back.data(), 4), 4);
    EXPECT_EQ(pf_file_read(file, back.data() + 4, static_cast<int32_t>(back.size() - 4)),
              static_cast<int32_t>(content.size() - 4));
    back.resize(content.size());
    EXPECT_EQ(back, content);
    // At end of file a read returns 0, not an error code.
    EXPECT_EQ(pf_file_read(file, back.data(), 8), 0);
    EXPECT_EQ(pf_file_close(file), 0);
    EXPECT_EQ(pf_file_read(file, back.data(), 8), PF_FILE_CLOSED);
    EXPECT_EQ(pf_file_destroy(file), 0);
}

// The second open must truncate the 12-byte file, and destroy without close must still write out
// the buffered bytes, or the size would not be 2.
TEST_F(PfFileTest, WriteTruncatesAndDestroyFlushes) {
    const std::string path = dir_ + "/t.txt";
    pf_file* file = nullptr;
    ASSERT_EQ(pf_file_open_write(nullptr, path.c_str(), &file),
              0);  // no directory: name is the path
    ASSERT_EQ(pf_file_write(file, "long content", 12), 0);
    EXPECT_EQ(pf_file_destroy(file), 0);
    ASSERT_EQ(pf_file_open_write(nullptr, path.c_str(), &file), 0);
    ASSERT_EQ(pf_file_write(file, "ab", 2), 0);
    EXPECT_EQ(pf_file_destroy(file), 0);
    EXPECT_EQ(std::filesystem::file_size(path), 2u);
}

TEST_F(PfFileTest, MissingFileOrDirectoryGivesNoSuchFile) {
    struct Case {
        bool write;
        std::string dir;
    } cases[] = {{false, dir_}, {true, dir_ + "/absent"}};
    for (const Case& c : cases) {
        pf_file* file = nullptr;
        int32_t r = c.write ? pf_file_open_write(c.dir.c_str(), "none.bin", &file)
                            : pf_file_open_read(c.dir.c_str(), "none.bin", &file);
        EXPECT_EQ(r, PF_FILE_NO_SUCH_FILE) << c.dir;
        ASSERT_NE(file, nullptr);
        EXPECT_NE(pf_file_get_last_error_msg(file), nullptr);
        // The int32_t r serves as a valid 4-byte buffer.
        EXPECT_EQ(pf_file_read(file, &r, 4), PF_FILE_CLOSED);
        EXPECT_EQ(pf_file_destroy(file), 0);
    }
}

TEST_F(PfFileTest, InvalidArguments) {
    pf_file* file = nullptr;
    EXPECT_EQ(pf_file_open_read(dir_.c_str(), nullptr, &file), PF_FILE_INVALID_ARGUMENT);
    // Destroy must return 0 for whatever the failed open left in file.
    EXPECT_EQ(pf_file_destroy(file), 0);
    EXPECT_EQ(pf_file_open_read(dir_.c_str(), "x", nullptr), PF_FILE_INVALID_ARGUMENT);
    EXPECT_NE(pf_file_get_last_error_msg(nullptr), nullptr);
    EXPECT_EQ(pf_file_read(nullptr, &file, 1), PF_FILE_INVALID_ARGUMENT);
    ASSERT_EQ(pf_file_open_write(dir_.c_str(), "w", &file), 0);
    EXPECT_EQ(pf_file_write(file, nullptr, 1), PF_FILE_INVALID_ARGUMENT);
    // A negative length is refused even with a valid buffer.
    EXPECT_EQ(pf_file_write(file, "x", -1), PF_FILE_INVALID_ARGUMENT);
    EXPECT_EQ(pf_file_destroy(file), 0);
}

TEST(PfCurrentDirectory, IsTheProcessDirectory) {
    const char* dir = pf_get_current_directory();
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(std::filesystem::path(dir), std::filesystem::current_path());
}

}  // namespace
