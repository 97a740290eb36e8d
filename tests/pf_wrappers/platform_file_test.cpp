/*
 * Tests the PlatformFile wrapper against the scripted FakePlatform, then once against the real
 * platform library in a temporary directory. SetUp clears the fake and points the global
 * platformFileFactory at PlatformFileCPP over the fake file table, so PlatformFile::open reaches
 * the fake. TearDown restores the default factory and the real current-directory table, because
 * both are globals and the real-platform test needs them. The cases cover argument passing, error
 * codes and messages, the flush-close-destroy sequence, bounds checks made before any platform
 * call, byte layout, and size limits.
 */
#include "rxlib/pf/platform_file.h"
#include "rxlib/data/result_code.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "rxlib/data/buffer.h"
#include "rxlib/data/tamor_error.h"
#include "rxlib/pf/platform_file_cpp.h"
#include "tests/pf_wrappers/fake_platform.h"

namespace tamor {
namespace {

using test::FakePlatform;

class PlatformFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fake().reset();
        platformFileFactory = [](const std::optional<std::string>& dir, const std::string& name,
                                 PlatformFile::Mode mode) {
            return PlatformFileCPP::open(test::fakeFileApi(), dir, name, mode);
        };
    }
    void TearDown() override {
        platformFileFactory = defaultPlatformFileFactory;
        currentDirectoryApi = &realPfFileApi();
    }
    static FakePlatform& fake() { return FakePlatform::get(); }
    // Clears the open call after opening, so a test's expected calls start with its own first
    // operation.
    static std::unique_ptr<PlatformFile> openFake(PlatformFile::Mode mode) {
        auto f = PlatformFile::open("dir", "name", mode);
        EXPECT_NE(f, nullptr);
        fake().calls.clear();
        return f;
    }
};

TEST_F(PlatformFileTest, OpenPassesDirectoryNameAndMode) {
    auto f = PlatformFile::open(std::nullopt, "tamor.json", PlatformFile::Mode::Read);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fake().openedDir, "<null>");
    EXPECT_EQ(fake().openedName, "tamor.json");
    EXPECT_FALSE(fake().openedForWrite);
    auto g = PlatformFile::open("log", "x.log", PlatformFile::Mode::Write);
    EXPECT_EQ(fake().openedDir, "log");
    EXPECT_TRUE(fake().openedForWrite);
    EXPECT_EQ(modeName(PlatformFile::Mode::Read), "Read");
    EXPECT_EQ(modeName(PlatformFile::Mode::Write), "Write");
}

TEST_F(PlatformFileTest, FailedOpenReportsPlatformCodeAndLeavesNoHandle) {
    // The failed open still hands out a handle; the wrapper must destroy it exactly once and
    // report the code and message through the callback.
    fake().openCode = PF_FILE_SYSTEM_FAILURE;
    fake().message = "open: Permission denied";
    std::exception_ptr seen;
    auto f = PlatformFile::open("dir", "name", PlatformFile::Mode::Write,
                                [&](const std::exception_ptr& e) { seen = e; });
    EXPECT_EQ(f, nullptr);
    ASSERT_TRUE(seen);
    try {
        std::rethrow_exception(seen);
    } catch (const TamorError& e) {
        EXPECT_EQ(e.code(), PF_FILE_SYSTEM_FAILURE);
        EXPECT_EQ(e.message(), "open: Permission denied");
    }
    EXPECT_EQ(fake().count("destroyError"), 1);
    // Without a callback the failure is swallowed the same way.
    EXPECT_EQ(PlatformFile::open("dir", "name", PlatformFile::Mode::Read), nullptr);
}

// With message left null, the error carries no message at all, not an empty one.
TEST_F(PlatformFileTest, FailedOpenWithoutMessageCarriesNone) {
    fake().openCode = PF_FILE_NO_SUCH_FILE;
    std::exception_ptr seen;
    PlatformFile::open("dir", "name", PlatformFile::Mode::Read,
                       [&](const std::exception_ptr& e) { seen = e; });
    try {
        std::rethrow_exception(seen);
    } catch (const TamorError& e) {
        EXPECT_EQ(e.code(), PF_FILE_NO_SUCH_FILE);
        EXPECT_FALSE(e.message().has_value());
    }
}

TEST_F(PlatformFileTest, CloseCombinesFlushAndCloseResults) {
    struct Case {
        int32_t flush;
        int32_t close;
        const char* message;
        int32_t expected;
        std::vector<std::string> callbacks;
    };
    // Equal failing codes collapse to that code, while different ones, such as SYSTEM_FAILURE then
    // FILE_CLOSED, give kInternal. With no platform message each failed step reports its own fixed
    // text; with one, both report it.
    const Case cases[] = {
        {0, 0, nullptr, 0, {}},
        {PF_FILE_SYSTEM_FAILURE, 0, nullptr, PF_FILE_SYSTEM_FAILURE, {"file flush failed."}},
        {0, PF_FILE_SYSTEM_FAILURE, nullptr, PF_FILE_SYSTEM_FAILURE, {"file close failed."}},
        {PF_FILE_SYSTEM_FAILURE,
         PF_FILE_SYSTEM_FAILURE,
         nullptr,
         PF_FILE_SYSTEM_FAILURE,
         {"file flush failed.", "file close failed."}},
        {PF_FILE_SYSTEM_FAILURE,
         PF_FILE_CLOSED,
         nullptr,
         ResultCode::kInternal,
         {"file flush failed.", "file close failed."}},
        {PF_FILE_SYSTEM_FAILURE,
         PF_FILE_CLOSED,
         "disk full",
         ResultCode::kInternal,
         {"disk full", "disk full"}},
    };
    for (const Case& c : cases) {
        auto f = openFake(PlatformFile::Mode::Write);
        fake().flushCode = c.flush;
        fake().closeCode = c.close;
        fake().message = c.message;
        std::vector<std::string> seen;
        EXPECT_EQ(f->close([&](const std::string& m) { seen.push_back(m); }), c.expected);
        EXPECT_EQ(seen, c.callbacks);
        // Flush, close and destroy run in that order even when an earlier step failed.
        EXPECT_EQ(fake().calls, (std::vector<std::string>{"flush", "close", "destroy"}));
    }
}

// Once closed, the file no longer reaches the platform: a second close answers 0, and write and
// getSize answer kInternal.
TEST_F(PlatformFileTest, CloseTwiceAndUseAfterCloseTouchNoHandle) {
    auto f = openFake(PlatformFile::Mode::Write);
    EXPECT_EQ(f->close(), 0);
    fake().calls.clear();
    EXPECT_EQ(f->close(), 0);
    EXPECT_EQ(f->write(std::string_view("x")), ResultCode::kInternal);
    EXPECT_EQ(f->getSize(), ResultCode::kInternal);
    EXPECT_TRUE(fake().calls.empty());
    f.reset();  // destructor does not destroy again
    EXPECT_TRUE(fake().calls.empty());
}

// Destroying a file never closed calls close and destroy but not flush.
TEST_F(PlatformFileTest, DestructorClosesAFileNeverClosed) {
    openFake(PlatformFile::Mode::Write).reset();
    EXPECT_EQ(fake().calls, (std::vector<std::string>{"close", "destroy"}));
}

TEST_F(PlatformFileTest, ReadIntAndLongInHostOrder) {
    auto f = openFake(PlatformFile::Mode::Read);
    // These expectations assume a little-endian host: the low byte of each value comes first in
    // content.
    fake().content = {0x78, 0x56, 0x34, 0x12, 1, 0, 0, 0, 0, 0, 0, 0x80};
    EXPECT_EQ(f->readInt(), 0x12345678);
    EXPECT_EQ(f->readLong(), static_cast<int64_t>(0x8000000000000001ULL));
}

// A short read throws with the number of bytes actually read as its code, 2 here; a platform error
// throws the platform's own code and message.
TEST_F(PlatformFileTest, ShortReadIntCarriesTheCount) {
    auto f = openFake(PlatformFile::Mode::Read);
    fake().content = {1, 2};  // two bytes before the end
    try {
        f->readInt();
        FAIL() << "no failure";
    } catch (const TamorError& e) {
        EXPECT_EQ(e.code(), 2);
    }
    fake().readCode = PF_FILE_WRONG_MODE;
    fake().message = "read on a write file";
    try {
        f->readLong();
        FAIL() << "no failure";
    } catch (const TamorError& e) {
        EXPECT_EQ(e.code(), PF_FILE_WRONG_MODE);
        EXPECT_EQ(e.message(), "read on a write file");
    }
}

TEST_F(PlatformFileTest, ReadIntoBufferSetsSizeOnlyOnSuccess) {
    auto f = openFake(PlatformFile::Mode::Read);
    Buffer b = Buffer::create(16);
    b.index = 4;
    b.size = 9;
    fake().content = {7, 8, 9};
    // Size becomes the count actually read, 3 rather than the 12 asked; on failure it keeps its
    // earlier 9.
    EXPECT_EQ(f->read(b, 12), 3);
    EXPECT_EQ(b.size, 3);
    EXPECT_EQ(b.getUByte(0), 7);
    EXPECT_EQ(b.getUByte(2), 9);

    b.size = 9;
    fake().readCode = PF_FILE_SYSTEM_FAILURE;
    EXPECT_EQ(f->read(b, 12), PF_FILE_SYSTEM_FAILURE);
    EXPECT_EQ(b.size, 9);
}

// Each case throws std::out_of_range: reading 1 byte into an empty span, index 8 at capacity 8,
// reading 5 with only 4 bytes behind index 4, and writing size 5 from index 4 in a capacity of 8.
TEST_F(PlatformFileTest, PositionsThatDoNotExistFailBeforeThePlatform) {
    auto f = openFake(PlatformFile::Mode::Write);
    std::vector<uint8_t> empty;
    EXPECT_THROW(f->read(std::span<uint8_t>(empty), 1), std::out_of_range);
    EXPECT_THROW(f->write(std::span<const uint8_t>(empty)), std::out_of_range);
    Buffer b = Buffer::create(8);
    b.index = 8;  // at the capacity: no byte there
    EXPECT_THROW(f->read(b, 1), std::out_of_range);
    EXPECT_THROW(f->write(b), std::out_of_range);
    b.index = 4;
    EXPECT_THROW(f->read(b, 5), std::out_of_range);  // length beyond the room behind index
    b.size = 5;
    EXPECT_THROW(f->write(b), std::out_of_range);
    std::vector<uint8_t> three(3);
    EXPECT_THROW(f->read(std::span<uint8_t>(three), 4), std::out_of_range);
    // No call reached the fake, so every check ran before the platform.
    EXPECT_TRUE(fake().calls.empty());
}

TEST_F(PlatformFileTest, WritesBytesExactly) {
    auto f = openFake(PlatformFile::Mode::Write);
    // The view's bytes go out unchanged, multi-byte UTF-8 included, with no terminator.
    EXPECT_EQ(f->write(std::string_view("Grüße ✓")), 0);  // UTF-8, no terminator
    const std::string expectedText = "Grüße ✓";
    EXPECT_EQ(fake().written, std::vector<uint8_t>(expectedText.begin(), expectedText.end()));

    fake().written.clear();
    Buffer b = Buffer::create(8);
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
    b.append(bytes, 0, 6);
    b.index = 2;
    b.size = 3;
    // A Buffer write sends size bytes from index: index 2 and size 3 over 1 to 6 give 3, 4, 5.
    EXPECT_EQ(f->write(b), 0);
    EXPECT_EQ(fake().written, (std::vector<uint8_t>{3, 4, 5}));

    fake().written.clear();
    // Written in host order: 0x01020304 as 4, 3, 2, 1, and -2 as 0xFE followed by seven 0xFF.
    EXPECT_EQ(f->writeInt(0x01020304), 0);
    EXPECT_EQ(f->writeLong(-2), 0);
    EXPECT_EQ(fake().written,
              (std::vector<uint8_t>{4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// Sizes and negative platform codes pass through unchanged, but 2^32 + 10 becomes kInternal
// instead of being cut to its low 32 bits, which would give 10.
TEST_F(PlatformFileTest, SizeBeyondThirtyTwoBitsIsNotTruncated) {
    auto f = openFake(PlatformFile::Mode::Read);
    fake().size = 1234;
    EXPECT_EQ(f->getSize(), 1234);
    fake().size = PF_FILE_SYSTEM_FAILURE;
    EXPECT_EQ(f->getSize(), PF_FILE_SYSTEM_FAILURE);
    fake().size = (int64_t{1} << 32) + 10;
    EXPECT_EQ(f->getSize(), ResultCode::kInternal);
}

TEST_F(PlatformFileTest, CurrentDirectoryMayBeAbsent) {
    // Pointing currentDirectoryApi at the fake makes its null answer show up as nullopt; TearDown
    // restores the real table.
    currentDirectoryApi = &test::fakeFileApi();
    EXPECT_EQ(PlatformFile::getCurrentDirectory(), std::nullopt);
    fake().currentDirectory = "/home/cam";
    EXPECT_EQ(PlatformFile::getCurrentDirectory(), "/home/cam");
}

TEST_F(PlatformFileTest, LastErrorMessageIsCopied) {
    auto f = openFake(PlatformFile::Mode::Read);
    // A null platform message comes back as nullopt, and a set one as a copied string.
    EXPECT_EQ(f->getLastErrorMessage(), std::nullopt);
    fake().message = "boom";
    EXPECT_EQ(f->getLastErrorMessage(), "boom");
}

// The real platform underneath: a round trip through a temporary directory.
TEST(PlatformFileRealTest, RoundTripThroughThePlatformLibrary) {
    // mkdtemp replaces the X characters in place, so dirTemplate holds the created path
    // afterwards.
    char dirTemplate[] = "/tmp/tamor_pf_XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;

    auto w = PlatformFile::open(dir, "data.bin", PlatformFile::Mode::Write);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->writeInt(-5), 0);
    EXPECT_EQ(w->writeLong(0x0102030405060708), 0);
    EXPECT_EQ(w->write(std::string_view("é")), 0);
    EXPECT_EQ(w->close(), 0);

    auto r = PlatformFile::open(dir, "data.bin", PlatformFile::Mode::Read);
    ASSERT_NE(r, nullptr);
    // 4 bytes for the int, 8 for the long and 2 for the UTF-8 é make 14.
    EXPECT_EQ(r->getSize(), 14);
    EXPECT_EQ(r->readInt(), -5);
    EXPECT_EQ(r->readLong(), 0x0102030405060708);
    std::vector<uint8_t> rest(8);
    // Asking for 8 with 2 bytes left returns 2, the two bytes of é.
    EXPECT_EQ(r->read(std::span<uint8_t>(rest), 8), 2);
    EXPECT_EQ(rest[0], 0xC3);
    EXPECT_EQ(rest[1], 0xA9);
    // At the end the read returns 0 bytes, which readInt treats as short and throws.
    EXPECT_THROW(r->readInt(), TamorError);  // at the end: 0 bytes
    EXPECT_EQ(r->close(), 0);

    std::exception_ptr seen;
    EXPECT_EQ(PlatformFile::open(dir, "missing", PlatformFile::Mode::Read,
                                 [&](const std::exception_ptr& e) { seen = e; }),
              nullptr);
    try {
        std::rethrow_exception(seen);
    } catch (const TamorError& e) {
        EXPECT_EQ(e.code(), PF_FILE_NO_SUCH_FILE);
    }
    // Removes the file first, because rmdir deletes only an empty directory.
    std::remove((dir + "/data.bin").c_str());
    rmdir(dir.c_str());
}

}  // namespace
}  // namespace tamor
