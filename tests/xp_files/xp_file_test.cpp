// Files, directories and shared pointers on the real file system.

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <vector>

#include "tests/xp_files/fs_fixture.h"
#include "xp/XpDir.h"
#include "xp/XpFile.h"

namespace {

using namespace xptest;

// The test works in a fresh TempDir. A read open of a missing file and an open with mode 0 fail
// with different values. Close on an object that never opened also fails, so Close is not a no-op
// on a closed file.
TEST(XpFile, OpenModesAndTheirFailures) {
    TempDir t;
    XpFile f(t.xp("missing"));
    EXPECT_EQ(f.Open(XpFile::ModeRead, XpFile::ShareNone), 0x8105);
    EXPECT_EQ(f.Open(0, XpFile::ShareNone), 0x8102);
    EXPECT_EQ(f.Close(), 0x810E);

    writeFile(t / "keep", "contents");
    XpFile rw(t.xp("keep"));
    EXPECT_EQ(rw.Open(XpFile::ModeReadWrite, XpFile::ShareNone), 0);
    // A second Open without a path on an object that is already open is refused. The first open
    // survives this, because the following Close still succeeds.
    EXPECT_EQ(rw.Open(XpFile::ModeRead, XpFile::ShareNone), 0x8107);
    EXPECT_EQ(rw.Close(), 0);
    // The read-write open wrote nothing, and the eight bytes are still there, so opening
    // read-write does not truncate.
    EXPECT_EQ(readFile(t / "keep"), "contents");
    // Read-write creates a missing file.
    XpFile created(t.xp("new"));
    EXPECT_EQ(created.Open(XpFile::ModeReadWrite, XpFile::ShareNone), 0);
    EXPECT_EQ(created.Close(), 0);
    EXPECT_EQ(readFile(t / "new"), "");
    // Opening with a path closes what was open.
    XpFile moving(t.xp("keep"));
    EXPECT_EQ(moving.Open(XpFile::ModeRead, XpFile::ShareNone), 0);
    // Unlike the path-less Open above, Open with a new path succeeds on an open object. GetPath
    // then reports the new file.
    EXPECT_EQ(moving.Open(t.xp("new"), XpFile::ModeRead, XpFile::ShareNone), 0);
    EXPECT_EQ(str(moving.GetPath()), t / "new");
}

TEST(XpFile, ReadWriteSeekSizeAndEndOfFile) {
    TempDir t;
    writeFile(t / "four", "abcd");
    XpFile f(t.xp("four"));
    ASSERT_EQ(f.Open(XpFile::ModeRead, XpFile::ShareExclusive), 0);
    char buffer[10] = {};
    int64_t count = -1;
    // Asking for 10 bytes from a 4-byte file returns 0x8103, the same value a read past the end
    // returns. Yet count is set to 4 and the buffer is filled. Callers must therefore use count
    // even when the result is not zero.
    EXPECT_EQ(f.Read(buffer, 10, &count), 0x8103);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    EXPECT_EQ(f.Read(buffer, 10, &count), 0x8103);
    EXPECT_EQ(count, 0);
    // A null buffer or a zero length is rejected with 0x8102, the value an open mode of 0 gave.
    EXPECT_EQ(f.Read(nullptr, 10, &count), 0x8102);
    EXPECT_EQ(f.Read(buffer, 0, &count), 0x8102);
    // Seek takes a SEEK_SET origin and an absolute offset. Position 1 followed by a 2-byte read
    // yields "bc".
    EXPECT_EQ(f.Seek(1, SEEK_SET), 0);
    EXPECT_EQ(f.GetCurrentPosition(), 1);
    EXPECT_EQ(f.Read(buffer, 2, &count), 0);
    EXPECT_EQ(std::string(buffer, 2), "bc");
    // Writing to a file opened for reading fails on the stream's descriptor.
    EXPECT_EQ(f.Write("x", 1, &count), 0x8108);
    EXPECT_EQ(f.Close(), 0);
    // Once closed, every stream operation returns 0x8101 and the position reads as -1. GetSize
    // still works and reports the 4 bytes on disk.
    EXPECT_EQ(f.Read(buffer, 1, &count), 0x8101);
    EXPECT_EQ(f.Write("x", 1, &count), 0x8101);
    EXPECT_EQ(f.Flush(), 0x8101);
    EXPECT_EQ(f.Seek(0, SEEK_SET), 0x8101);
    EXPECT_EQ(f.GetCurrentPosition(), -1);
    EXPECT_EQ(f.GetSize(), 4);

    XpFile w(t.xp("grow"));
    ASSERT_EQ(w.Open(XpFile::ModeWrite, XpFile::ShareNone), 0);
    // A zero length is rejected even when count is null. The two calls that follow show that count
    // may be a pointer or nullptr.
    EXPECT_EQ(w.Write("hello", 0, nullptr), 0x8102);
    EXPECT_EQ(w.Write("hello", 5, &count), 0);
    // Unflushed bytes count in the size of an open file.
    EXPECT_EQ(w.GetSize(), 5);
    EXPECT_EQ(w.SetSize(1), 0);
    // WriteFlush pushes the bytes out at once, so readFile sees "hello world" before Close.
    EXPECT_EQ(w.WriteFlush(" world", 6, nullptr), 0);
    EXPECT_EQ(readFile(t / "grow"), "hello world");
    EXPECT_EQ(w.Close(), 0);

    // Read-write: reads may follow writes.
    XpFile rw(t.xp("grow"));
    ASSERT_EQ(rw.Open(XpFile::ModeReadWrite, XpFile::ShareNone), 0);
    // Writing "HE" at offset 0 moves the shared position to 2. The next read therefore returns
    // "llo", and the file ends as "HEllo world".
    EXPECT_EQ(rw.Write("HE", 2, nullptr), 0);
    EXPECT_EQ(rw.Read(buffer, 3, &count), 0);
    EXPECT_EQ(std::string(buffer, 3), "llo");
    EXPECT_EQ(rw.Close(), 0);
    EXPECT_EQ(readFile(t / "grow"), "HEllo world");
}

TEST(XpFile, IntegersAreBigEndianUntilTheEndianIsSet) {
    TempDir t;
    const std::string path = t / "ints";
    {
        XpFile f(xp(path));
        ASSERT_EQ(f.Open(XpFile::ModeWrite, XpFile::ShareNone), 0);
        // Traced from the expected bytes: a second argument of 3 wrote 0x01020304 as 01 02 03 04
        // before SetFileEndian, and as 04 03 02 01 after SetFileEndian(1). An argument of 2 kept
        // 01 02 03 04 either way.
        EXPECT_EQ(f.WriteInt(0x01020304, 3), 0);
        EXPECT_EQ(f.SetFileEndian(1), 0);
        EXPECT_EQ(f.WriteInt(0x01020304, 3), 0);
        EXPECT_EQ(f.WriteInt(0x01020304, 2), 0);
        EXPECT_EQ(f.WriteInt(static_cast<short>(0x1234), 3), 0);  // still big-endian
        EXPECT_EQ(f.WriteInt(static_cast<char>(0x7f), 1), 0);     // one byte: setting unchanged
        EXPECT_EQ(f.WriteInt(static_cast<unsigned short>(0xABCD), 3), 0);
        // With 1 the 8-byte value comes out lowest byte first, 08 ... 01. With 2 it comes out
        // highest byte first, 01 ... 08. Each piece is as wide as the argument's type.
        EXPECT_EQ(f.WriteInt(0x0102030405060708LL, 1), 0);
        EXPECT_EQ(f.WriteInt(0x0102030405060708ULL, 2), 0);
        // A setting of 4 is refused with 0x8000. Nothing written before it is undone, as the
        // expected contents show.
        EXPECT_EQ(f.SetFileEndian(4), 0x8000);
        EXPECT_EQ(f.Close(), 0);
    }
    // The 33 bytes are one piece per WriteInt, in order: 4+4+4+2+1+2+8+8.
    const std::string want =
        std::string("\x01\x02\x03\x04", 4) + std::string("\x04\x03\x02\x01", 4) +
        std::string("\x01\x02\x03\x04", 4) + std::string("\x12\x34", 2) + std::string("\x7f", 1) +
        std::string("\xAB\xCD", 2) + std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8) +
        std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    EXPECT_EQ(readFile(path), want);

    XpFile r(xp(path));
    // A new XpFile starts with the default setting again. The reads mirror the writes, so each one
    // gets back the value that was written.
    ASSERT_EQ(r.Open(XpFile::ModeRead, XpFile::ShareNone), 0);
    int i = 0;
    EXPECT_EQ(r.ReadInt(i, 3), 0);
    EXPECT_EQ(i, 0x01020304);
    EXPECT_EQ(r.ReadInt(i, 1), 0);
    EXPECT_EQ(i, 0x01020304);
    unsigned int u = 0;
    EXPECT_EQ(r.ReadInt(u, 2), 0);
    EXPECT_EQ(u, 0x01020304u);
    short s = 0;
    EXPECT_EQ(r.ReadInt(s, 3), 0);
    EXPECT_EQ(s, 0x1234);
    unsigned char c = 0;
    EXPECT_EQ(r.ReadInt(c, 1), 0);
    EXPECT_EQ(c, 0x7f);
    unsigned short us = 0;
    // With 1, the bytes AB CD are taken lowest byte first, giving 0xCDAB rather than 0xABCD.
    EXPECT_EQ(r.ReadInt(us, 1), 0);
    EXPECT_EQ(us, 0xCDAB);
    long long ll = 0;
    EXPECT_EQ(r.ReadInt(ll, 1), 0);
    EXPECT_EQ(ll, 0x0102030405060708LL);
    unsigned long long ull = 0;
    EXPECT_EQ(r.ReadInt(ull, 2), 0);
    EXPECT_EQ(ull, 0x0102030405060708ULL);
    // All 33 bytes have been consumed, so one more 2-byte read hits the end.
    EXPECT_EQ(r.ReadInt(s, 3), 0x8103);
    EXPECT_EQ(r.Close(), 0);

    // A short from the bytes 12 34: 0x1234 on a new file, 0x3412 little-endian.
    writeFile(t / "short", std::string("\x12\x34\x12\x34", 4));
    XpFile fresh(t.xp("short"));
    ASSERT_EQ(fresh.Open(XpFile::ModeRead, XpFile::ShareNone), 0);
    EXPECT_EQ(fresh.ReadInt(s, 3), 0);
    EXPECT_EQ(s, 0x1234);
    EXPECT_EQ(fresh.SetFileEndian(1), 0);
    EXPECT_EQ(fresh.ReadInt(s, 3), 0);
    EXPECT_EQ(s, 0x3412);
}

TEST(XpFile, NamesTimesAndSharing) {
    TempDir t;
    writeFile(t / "pic.jpg", "x");
    XpFile f(t.xp("pic.jpg"));
    // The visible name drops the ".jpg" extension.
    EXPECT_EQ(str(f.GetVisibleName()), "pic");
    EXPECT_TRUE(f.IsFile());
    EXPECT_FALSE(f.IsDir());
    EXPECT_FALSE(f.IsHidden());
    // Setting times with all arguments null is refused, and a directory gives the same value.
    EXPECT_EQ(f.SetDateTime(nullptr, nullptr, nullptr), 0x8116);
    struct stat st {};
    ASSERT_EQ(stat((t / "pic.jpg").c_str(), &st), 0);
    XpDateTime modified;
    EXPECT_EQ(f.GetDateTime(nullptr, &modified, nullptr), 0);
    // Each time is compared with stat's seconds converted through XpDateTime(long). The creation
    // time is matched against st_ctime, which on POSIX is the status-change time.
    EXPECT_DOUBLE_EQ(double(modified), double(XpDateTime(static_cast<long>(st.st_mtime))));
    EXPECT_DOUBLE_EQ(double(f.GetLastAccessDateTime()),
                     double(XpDateTime(static_cast<long>(st.st_atime))));
    EXPECT_DOUBLE_EQ(double(f.GetCreationDateTime()),
                     double(XpDateTime(static_cast<long>(st.st_ctime))));
    XpFile missing(t.xp("missing"));
    // For a missing file, GetDateTime fails, the time getters return an invalid XpDateTime and the
    // size is -1.
    EXPECT_EQ(missing.GetDateTime(nullptr, nullptr, nullptr), 0x8105);
    EXPECT_FALSE(missing.GetLastModifiedDateTime().IsValid());
    EXPECT_EQ(missing.GetSize(), -1);

    // The sharing checks run only when canMount() holds. Otherwise the test ends after the name
    // and time checks.
    if (!canMount()) {
        return;
    }
    // The exclusive lock keeps another opener that asks for it out until the first closes.
    XpFile holder(t.xp("pic.jpg"));
    ASSERT_EQ(holder.Open(XpFile::ModeRead, XpFile::ShareExclusive), 0);
    // The probe opens its own descriptor and asks for a non-blocking exclusive flock. A result of
    // -1 shows that the ShareExclusive open holds a conflicting lock.
    const std::optional<int> tried = inChild({}, [&] {
        const int fd = ::open((t / "pic.jpg").c_str(), O_RDONLY);
        const int r = flock(fd, LOCK_EX | LOCK_NB);
        ::close(fd);
        return r;
    });
    EXPECT_EQ(tried, -1);
    EXPECT_EQ(holder.Close(), 0);
    // After Close the same probe gets the lock, so Close releases it.
    EXPECT_EQ(inChild({},
                      [&] {
                          const int fd = ::open((t / "pic.jpg").c_str(), O_RDONLY);
                          const int r = flock(fd, LOCK_EX | LOCK_NB);
                          ::close(fd);
                          return r;
                      }),
              0);
}

// Runs one full StartEnum, EnumNext, FinishEnum cycle, with a null EnumNext result ending the
// loop. Entries are keyed by the last path component, so the order in which EnumNext returns them
// does not affect the comparison.
std::map<std::string, bool> enumerate(XpDir& dir, int type, const char* name) {
    std::map<std::string, bool> seen;  // name -> is a directory
    EXPECT_EQ(dir.StartEnum(type, xp(name)), 0);
    for (XpSharedPtr<XpAbstractFSObj> e = dir.EnumNext(); e; e = dir.EnumNext()) {
        const std::string path = str(e->GetIdentifier());
        // When the identifier has no '/', rfind gives npos, and npos + 1 wraps to 0, so the whole
        // string is kept.
        seen[path.substr(path.rfind('/') + 1)] = e->IsDir();
    }
    EXPECT_EQ(dir.FinishEnum(), 0);
    return seen;
}

TEST(XpDir, EnumerationSizesAndCounts) {
    TempDir t;
    mkdir((t / "d").c_str(), 0755);
    writeFile(t / "d/a", patterned(10));
    writeFile(t / "d/.b", "");
    mkdir((t / "d/c").c_str(), 0755);
    writeFile(t / "d/c/inner", patterned(5));
    mkdir((t / "outside").c_str(), 0755);
    writeFile(t / "outside/big", patterned(1000));
    // The link points at a directory holding 1000 bytes. This shows whether sizes and counts
    // follow links.
    symlink((t / "outside").c_str(), (t / "d/dirlink").c_str());

    XpDir dir(t.xp("d"));
    // Type 3 lists both kinds, including the dot-file. The link to a directory is reported as not
    // a directory.
    const auto all = enumerate(dir, 3, "");
    const std::map<std::string, bool> want = {
        {"a", false}, {".b", false}, {"c", true}, {"dirlink", false}};
    EXPECT_EQ(all, want);
    EXPECT_EQ(enumerate(dir, 1, ""),
              (std::map<std::string, bool>{{"a", false}, {".b", false}, {"dirlink", false}}));
    EXPECT_EQ(enumerate(dir, 2, ""), (std::map<std::string, bool>{{"c", true}}));
    // Matching by name: 0x101 with "a" matched only "a", and 0x401 with "link" matched "dirlink",
    // so it matches the end of the name.
    EXPECT_EQ(enumerate(dir, 0x101, "a"), (std::map<std::string, bool>{{"a", false}}));
    EXPECT_EQ(enumerate(dir, 0x401, "link"), (std::map<std::string, bool>{{"dirlink", false}}));
    // Each enumerate call already finished its cycle, so an extra FinishEnum fails.
    EXPECT_EQ(dir.FinishEnum(), 0x8101);

    // A link to a directory counts as a file of the link's size, never entered.
    struct stat st {};
    lstat((t / "d/dirlink").c_str(), &st);
    XpFile linkAsFile(t.xp("d/dirlink"));
    // 15 is 10 bytes from "a", 0 from ".b" and 5 from "c/inner", so subdirectories are summed. The
    // link adds its own size, not the 1000 bytes behind it.
    EXPECT_EQ(dir.GetSize(), 15 + linkAsFile.GetSize());
    // The false count gives the four top entries. The true count adds "inner" inside "c" for 5,
    // and the link is not entered.
    EXPECT_EQ(dir.GetCountOfObjects(false), 4);
    EXPECT_EQ(dir.GetCountOfObjects(true), 5);
    XpDir missing(t.xp("missing"));
    // A missing directory fails StartEnum, has size -1 and counts 0 objects.
    EXPECT_EQ(missing.StartEnum(3, xp("")), 0x8401);
    EXPECT_EQ(missing.GetSize(), -1);
    EXPECT_EQ(missing.GetCountOfObjects(true), 0);
    EXPECT_EQ(missing.GetDateTime(nullptr, nullptr, nullptr), 0x8105);
    EXPECT_EQ(dir.GetDateTime(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(str(dir.GetVisibleName()), "d");
    EXPECT_TRUE(dir.IsDir());
    EXPECT_EQ(dir.SetDateTime(nullptr, nullptr, nullptr), 0x8116);
}

// Read from the cases: 0x201 matched a case-sensitive start of a file name, 0x402 the end of a
// directory name, and 0x102 and 0x301 the whole name. The low bits 1, 2 and 3 admitted files only,
// directories only and both.
TEST(XpDir, MatchConditions) {
    struct Case {
        int type;
        const char* condition;
        bool isFile;
        const char* name;
        bool match;
    };
    const Case cases[] = {
        {0x201, "IMG", true, "IMG_0001.JPG", true},
        {0x201, "IMG", true, "img_0001.jpg", false},
        {0x201, "IMG", false, "IMG", false},
        {3, "", true, "anything", true},
        {3, "", false, "anything", true},
        {2, "", true, "f", false},
        {1, "", false, "d", false},
        {0x402, ".d", false, "x.d", true},
        {0x102, "exact", false, "exact", true},
        {0x102, "exact", false, "exactly", false},
        {0x301, "ab", true, "ab", true},
        {0x301, "ab", true, "abc", false},
    };
    for (Case const& c : cases) {
        // isMatchEnumCondition judges only the given name and file flag, so the names need not
        // exist under "/".
        XpDir dir(xp("/"));
        // StartEnum records the condition that the test applies.
        ASSERT_EQ(dir.StartEnum(c.type, xp(c.condition)), 0);
        EXPECT_EQ(dir.isMatchEnumCondition(c.isFile, c.name), c.match)
            << std::hex << c.type << " " << c.condition << " " << c.name;
    }
    EXPECT_FALSE(XpDir::isValidFSObj(nullptr));
}

}  // namespace
