// Single-path file operations: each situation on the real file system and the code it gives.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/xp_files/fs_fixture.h"
#include "xp/XpFile.h"
#include "xp/XpFileOperation.h"

namespace {

using namespace xptest;
using Op = XpFileOperation;

// One table row. step runs in a child after setup, and its code is compared with expected. Per
// inChild, prepare runs before read-only remounts and before the switch to the other user.
struct Situation {
    const char* name;
    ChildSetup setup;
    std::function<void()> prepare;  // runs as root, inside the mount namespace when there is one
    std::function<int()> step;
    int expected;
};

// Each row runs in its own child, so its mounts and user switch vanish afterwards. Changes outside
// a mount, on the other hand, remain and affect later rows.
void runTable(std::vector<Situation> const& rows) {
    for (Situation const& row : rows) {
        SCOPED_TRACE(row.name);
        const bool needsRoot = row.setup.asOtherUser || !row.setup.mounts.empty();
        if (needsRoot && !canMount()) {
            continue;  // permission bits and mounts need a real other user and root
        }
        const std::optional<int> got = inChild(row.setup, row.step, row.prepare);
        // ASSERT stops the remaining rows once a child fails its set-up.
        ASSERT_TRUE(got.has_value()) << "child set-up failed";
        EXPECT_EQ(*got, row.expected) << std::hex << "got 0x" << *got << " want 0x" << row.expected;
    }
}

// A row with no mounts that drops to kOtherUser before its step.
ChildSetup other() {
    return ChildSetup{{}, true};
}
// A row with one tmpfs at where, made read-only after prepare when readOnly is set.
ChildSetup mounted(std::string const& where, std::string const& options, bool readOnly) {
    return ChildSetup{{Tmpfs{where, options, readOnly}}, false};
}

// Flushing each 4096-byte write makes a full device fail at that write instead of staying hidden
// in the stdio buffer.
void fillUp(std::string const& path) {
    // Writes until the file system refuses.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::string chunk(4096, 'x');
    while (f != nullptr && std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size() &&
           std::fflush(f) == 0) {
    }
    if (f != nullptr) {
        std::fclose(f);
    }
}

TEST(XpFileOperationSituations, RenameRemoveAndDirectories) {
    TempDir t;
    mkdir((t / "full").c_str(), 0755);
    mkdir((t / "ro").c_str(), 0755);
    mkdir((t / "dev").c_str(), 0755);
    mkdir((t / "rootdir").c_str(), 0755);
    writeFile(t / "rootdir/file", "root's");
    mkdir((t / "nonempty").c_str(), 0755);
    writeFile(t / "nonempty/x", "x");
    writeFile(t / "afile", "a");
    mkdir((t / "adir").c_str(), 0755);
    writeFile(t / "adir/inside", "i");
    // 300 characters is more than the 255-byte name limit of common Linux file systems.
    const std::string longName(300, 'n');

    // Only failing steps leave the shared tree unchanged, so later rows rely on afile, adir and
    // nonempty surviving earlier rows. rootdir belongs to root at 0755, so the other user cannot
    // write in it. In the nr_inodes=2 rows, prepare takes the one free entry.
    const std::vector<Situation> rows = {
        // rename
        {"rename missing source",
         {},
         {},
         [&] { return Op::RenameFile((t / "missing").c_str(), (t / "b").c_str()); },
         0x8105},
        {"rename into another user's directory",
         other(),
         {},
         [&] { return Op::RenameFile((t / "rootdir/file").c_str(), (t / "rootdir/g").c_str()); },
         0x8108},
        {"rename across devices", mounted(t / "dev", "size=64k", false),
         [&] { writeFile(t / "dev/f", "f"); },
         [&] { return Op::RenameFile((t / "dev/f").c_str(), (t / "moved").c_str()); }, 0x8114},
        {"rename a busy mount point",
         mounted(t / "dev", "size=64k", false),
         {},
         [&] { return Op::RenameFile((t / "dev").c_str(), (t / "dev2").c_str()); },
         0x8114},
        {"rename a file onto a non-empty directory",
         {},
         {},
         [&] { return Op::RenameFile((t / "afile").c_str(), (t / "adir").c_str()); },
         0x8114},
        {"rename in a read-only file system", mounted(t / "ro", "size=64k", true),
         [&] { writeFile(t / "ro/f", "f"); },
         [&] { return Op::RenameFile((t / "ro/f").c_str(), (t / "ro/g").c_str()); }, 0x8114},
        {"rename with null", {}, {}, [&] { return Op::RenameFile(nullptr, "x"); }, 0x8102},
        // remove a file
        {"remove missing file", {}, {}, [&] { return Op::removeFile(t.xp("missing")); }, 0x8105},
        {"remove a directory as a file",
         {},
         {},
         [&] { return Op::removeFile(t.xp("adir")); },
         0x810F},
        {"remove another user's file",
         other(),
         {},
         [&] { return Op::removeFile(t.xp("rootdir/file")); },
         0x810F},
        {"remove from a read-only file system", mounted(t / "ro", "size=64k", true),
         [&] { writeFile(t / "ro/f", "f"); }, [&] { return Op::removeFile(t.xp("ro/f")); }, 0x810F},
        {"remove to the recycle bin",
         {},
         {},
         [&] { return Op::removeFileWithoutUI(t.xp("afile"), true); },
         0x8001},
        // remove a directory
        {"remove non-empty directory",
         {},
         {},
         [&] { return Op::removeDir(t.xp("nonempty")); },
         0x8117},
        {"remove missing directory",
         {},
         {},
         [&] { return Op::removeDir(t.xp("missing")); },
         0x810F},
        {"remove a busy mount point",
         mounted(t / "dev", "size=64k", false),
         {},
         [&] { return Op::removeDir(t.xp("dev")); },
         0x810F},
        {"remove another user's directory", other(),
         [&] { mkdir((t / "rootdir/sub").c_str(), 0755); },
         [&] { return Op::removeDir(t.xp("rootdir/sub")); }, 0x8108},
        {"remove directory in a read-only file system", mounted(t / "ro", "size=64k", true),
         [&] { mkdir((t / "ro/d").c_str(), 0755); }, [&] { return Op::removeDir(t.xp("ro/d")); },
         0x8108},
        {"remove a file as a directory",
         {},
         {},
         [&] { return Op::removeDir(t.xp("afile")); },
         0x810F},
        // make directories
        {"make existing directory", {}, {}, [&] { return Op::MakeDir(t.xp("adir")); }, 0x810A},
        {"make directory with missing parent",
         {},
         {},
         [&] { return Op::MakeDir(t.xp("missing/x")); },
         0x8106},
        {"make directory under a file",
         {},
         {},
         [&] { return Op::MakeDir(t.xp("afile/x")); },
         0x8106},
        {"make directory with a name too long",
         {},
         {},
         [&] { return Op::MakeDir(t.xp(longName)); },
         0x8112},
        {"make directory in another user's directory",
         other(),
         {},
         [&] { return Op::MakeDir(t.xp("rootdir/x")); },
         0x8108},
        {"make directory in a read-only file system",
         mounted(t / "ro", "size=64k", true),
         {},
         [&] { return Op::MakeDir(t.xp("ro/x")); },
         0x8108},
        {"make directory in a full file system", mounted(t / "full", "nr_inodes=2", false),
         [&] { mkdir((t / "full/first").c_str(), 0755); },
         [&] { return Op::MakeDir(t.xp("full/second")); }, 0x8112},
        {"make relative path recursively",
         {},
         {},
         [&] { return Op::MakeDirRecursively(xp("a/b")); },
         0x8112},
        {"make recursively under a file",
         {},
         {},
         [&] { return Op::MakeDirRecursively(t.xp("afile/x/y")); },
         0x8106},
    };
    runTable(rows);
}

TEST(XpFileOperationSituations, NewFilesPermissionsAndOpening) {
    TempDir t;
    mkdir((t / "full").c_str(), 0755);
    mkdir((t / "ro").c_str(), 0755);
    mkdir((t / "rootdir").c_str(), 0755);
    writeFile(t / "rootdir/file", "root's");
    writeFile(t / "afile", "a");
    mkdir((t / "adir").c_str(), 0755);

    // XpFile is destroyed when the lambda returns. Only the code from Open is reported.
    auto openCode = [](std::string const& path, int mode) {
        XpFile f(xp(path));
        return f.Open(mode, XpFile::ShareNone);
    };
    // Returns the Write code if it failed, and otherwise the Close code. A full device reported
    // only when the file closes still shows up.
    auto writeAndClose = [](std::string const& path, size_t bytes) {
        XpFile f(xp(path));
        int r = f.Open(XpFile::ModeWrite, XpFile::ShareNone);
        const std::string data = patterned(bytes);
        if (r == 0) {
            r = f.Write(data.data(), static_cast<int64_t>(data.size()), nullptr);
        }
        const int closed = f.Close();
        return r != 0 ? r : closed;
    };

    // Rows on missing and full paths show that create, open for writing and Touch each have their
    // own code for the same situation.
    const std::vector<Situation> rows = {
        {"create existing file", {}, {}, [&] { return Op::CreateNewFile(t.xp("afile")); }, 0x810A},
        {"create in missing directory",
         {},
         {},
         [&] { return Op::CreateNewFile(t.xp("missing/f")); },
         0x8100},
        {"create in another user's directory",
         other(),
         {},
         [&] { return Op::CreateNewFile(t.xp("rootdir/f")); },
         0x8108},
        {"create in a full file system", mounted(t / "full", "nr_inodes=2", false),
         [&] { writeFile(t / "full/first", "1"); },
         [&] { return Op::CreateNewFile(t.xp("full/second")); }, 0x8109},
        {"create in a read-only file system",
         mounted(t / "ro", "size=64k", true),
         {},
         [&] { return Op::CreateNewFile(t.xp("ro/f")); },
         0x8100},
        {"read-only on missing path",
         {},
         {},
         [&] { return Op::SetReadOnly(t.xp("missing"), true); },
         0x8105},
        {"read-only on another user's file",
         other(),
         {},
         [&] { return Op::SetReadOnly(t.xp("rootdir/file"), true); },
         0x8108},
        {"read-only in a read-only file system", mounted(t / "ro", "size=64k", true),
         [&] { writeFile(t / "ro/f", "f"); }, [&] { return Op::SetReadOnly(t.xp("ro/f"), true); },
         0x8100},
        {"open missing file for reading",
         {},
         {},
         [&] { return openCode(t / "missing", XpFile::ModeRead); },
         0x8105},
        {"open for writing in missing directory",
         {},
         {},
         [&] { return openCode(t / "missing/f", XpFile::ModeWrite); },
         0x8111},
        {"open for read-write in missing directory",
         {},
         {},
         [&] { return openCode(t / "missing/f", XpFile::ModeReadWrite); },
         0x8111},
        {"touch in missing directory",
         {},
         {},
         [&] { return XpFile::Touch(t.xp("missing/f")); },
         0x8111},
        {"open a directory for writing",
         {},
         {},
         [&] { return openCode(t / "adir", XpFile::ModeWrite); },
         0x8101},
        {"open without read or write bit",
         {},
         {},
         [&] { return openCode(t / "afile", 0x10); },
         0x8102},
        {"open another user's file for writing",
         other(),
         {},
         [&] { return openCode(t / "rootdir/file", XpFile::ModeWrite); },
         0x8108},
        {"open for writing in a read-only file system", mounted(t / "ro", "size=64k", true),
         [&] { writeFile(t / "ro/f", "f"); },
         [&] { return openCode(t / "ro/f", XpFile::ModeWrite); }, 0x8108},
        {"write past a full file system",
         mounted(t / "full", "size=64k", false),
         {},
         [&] { return writeAndClose(t / "full/big", 256 * 1024); },
         0x8109},
        {"write into a nearly full file system", mounted(t / "full", "size=64k", false),
         [&] { fillUp(t / "full/filler"); }, [&] { return writeAndClose(t / "full/more", 10); },
         0x8109},
    };
    runTable(rows);
}

TEST(XpFileOperationTests, PermissionTestsForOwnerAndOtherUser) {
    TempDir t;
    struct Mode {
        mode_t mode;
        bool readOnlyForOwner;
    };
    // The expected value is true only for modes whose owner bits allow reading but not writing.
    // 0000, with neither, is not read-only.
    const Mode modes[] = {{0444, true}, {0644, false}, {0000, false},
                          {0400, true}, {0666, false}, {0440, true}};
    for (Mode const& m : modes) {
        const std::string path = t / ("mode" + std::to_string(m.mode));
        writeFile(path, "x");
        chmod(path.c_str(), m.mode);
        EXPECT_EQ(Op::IsReadOnly(xp(path)), m.readOnlyForOwner) << std::oct << m.mode;
        EXPECT_EQ(Op::IsProtected(xp(path)), m.readOnlyForOwner);
    }
    // A missing path is not reported as read-only.
    EXPECT_FALSE(Op::IsReadOnly(t.xp("missing")));
    if (!canMount()) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    // Root's 0644 file is read-only to another user; its own 0000 file is neither readable
    // nor writable to it.
    writeFile(t / "roots", "r");
    chmod((t / "roots").c_str(), 0644);
    // Each query runs in a separate child as kOtherUser against root's 0644 file. That user can
    // read it but cannot modify it, and cannot write in t, which root owns at 0755.
    EXPECT_EQ(inChild(other(), [&] { return int(Op::IsReadOnly(t.xp("roots"))); }), 1);
    EXPECT_EQ(inChild(other(), [&] { return int(Op::IsFileReadable(t.xp("roots"))); }), 1);
    EXPECT_EQ(inChild(other(), [&] { return int(Op::IsEnableReadWrite(t.xp("roots"))); }), 0);
    EXPECT_EQ(inChild(other(), [&] { return int(Op::IsFileCanModify(t.xp("roots"))); }), 0);
    EXPECT_EQ(inChild(other(), [&] { return int(Op::IsDirWritable(xp(t.str()))); }), 0);
    mkdir((t / "theirs").c_str(), 0755);
    chown((t / "theirs").c_str(), kOtherUser, kOtherGroup);
    // A directory owned by the other user is writable for it. A file that does not exist there yet
    // counts as modifiable, and the check leaves no probe file behind.
    EXPECT_EQ(inChild(other(), [&] { return int(Op::IsDirWritable(t.xp("theirs"))); }), 1);
    EXPECT_EQ(inChild(other(), [&] { return int(Op::IsFileCanModify(t.xp("theirs/new"))); }), 1);
    EXPECT_FALSE(exists(t / "theirs/.00000000.tmp"));
}

TEST(XpFileOperationTests, ExistenceNamesAndLinks) {
    TempDir t;
    writeFile(t / "photo.png", "p");
    writeFile(t / "file", "f");
    mkdir((t / "dir").c_str(), 0755);
    symlink((t / "file").c_str(), (t / "link").c_str());
    symlink((t / "gone").c_str(), (t / "dangling").c_str());
    symlink((t / "loop").c_str(), (t / "loop").c_str());
    // isDir starts as true, so the check only passes if the call writes false.
    bool isDir = true;
    EXPECT_TRUE(Op::IsPathAvailable(t.xp("file"), &isDir));
    EXPECT_FALSE(isDir);
    EXPECT_TRUE(Op::IsPathAvailable(t.xp("dir"), &isDir));
    EXPECT_TRUE(isDir);
    EXPECT_TRUE(Op::IsPathAvailable(t.xp("dir"), nullptr));
    // A link to a file counts as a file. Dangling and self-referring links count as nothing, and a
    // directory is not a file.
    EXPECT_TRUE(Op::IsFileAvailable(t.xp("link")));
    EXPECT_FALSE(Op::IsFileAvailable(t.xp("dangling")));
    EXPECT_FALSE(Op::IsPathAvailable(t.xp("loop"), nullptr));
    EXPECT_FALSE(Op::IsFileAvailable(t.xp("dir")));
    EXPECT_TRUE(Op::IsDirAvailable(t.xp("dir/")));
    EXPECT_TRUE(Op::IsDirAvailable(xp("/")));
    EXPECT_FALSE(Op::IsDirAvailable(t.xp("file")));
    // The asterisk is a literal character, not a wildcard.
    EXPECT_FALSE(Op::IsFileAvailableNoExt(t.xp("photo.jpg")));
    writeFile(t / "photo.*", "*");
    // After a file literally named "photo.*" appears, the extensionless check for photo.jpg finds
    // it.
    EXPECT_TRUE(Op::IsFileAvailableNoExt(t.xp("photo.jpg")));
    // Only the last path component decides whether a path is hidden. The paths here need not
    // exist.
    EXPECT_TRUE(Op::IsHidden(xp("/d/.profile")));
    EXPECT_FALSE(Op::IsHidden(xp("/d/.x/a")));
    // Removing a link removes the link only.
    EXPECT_EQ(Op::removeFile(t.xp("link")), 0);
    EXPECT_EQ(readFile(t / "file"), "f");
}

TEST(XpFileOperationTests, MakeDirRecursivelyAndRemoveFiles) {
    TempDir t;
    EXPECT_EQ(Op::MakeDirRecursively(t.xp("a/b")), 0);
    EXPECT_TRUE(Op::IsDirAvailable(t.xp("a/b")));
    // A directory that already exists gives 0x810A.
    EXPECT_EQ(Op::MakeDirRecursively(t.xp("a/b")), 0x810A);
    EXPECT_EQ(Op::MakeDirRecursively(t.xp("a/b/c/")), 0x810A);
    EXPECT_TRUE(Op::IsDirAvailable(t.xp("a/b/c")));

    writeFile(t / "one", "1");
    writeFile(t / "three", "3");
    // Asking for the recycle bin returns 0x8001 and removes nothing.
    EXPECT_EQ(Op::removeFiles({t.xp("one"), t.xp("three")}, true), 0x8001);
    EXPECT_TRUE(exists(t / "one"));
    // Removal stops at the first missing name, so one is gone and three is kept.
    EXPECT_EQ(Op::removeFiles({t.xp("one"), t.xp("two"), t.xp("three")}, false), 0x8105);
    EXPECT_FALSE(exists(t / "one"));
    EXPECT_TRUE(exists(t / "three"));
    EXPECT_EQ(Op::removeFiles({}, false), 0);
}

TEST(XpFileOperationTests, TemporaryFilesAndProbes) {
    TempDir t;
    // The name is the prefix, a counter zero-padded to the given width, then the two trailing
    // strings. The first call creates 00000000.tmp, so the second gets 00000001.tmp.
    EXPECT_EQ(str(Op::CreateTempFile(xp(t.str()), "", 8, "", ".tmp")), t / "00000000.tmp");
    EXPECT_EQ(str(Op::CreateTempFile(xp(t.str()), nullptr, 8, nullptr, ".tmp")),
              t / "00000001.tmp");
    EXPECT_EQ(str(Op::CreateTempFile(xp(t.str()), "img", 3, "_x", nullptr)), t / "img000_x");
    // A width of 0 gives an empty name.
    EXPECT_EQ(str(Op::CreateTempFile(xp(t.str()), "", 0, "", ".tmp")), "");
    // A failure other than a taken name ends the search at once.
    EXPECT_EQ(str(Op::CreateTempFile(t.xp("missing"), "", 8, "", ".tmp")), "");
    if (canMount()) {
        // The other user cannot create files in root's 0755 directory, so the result has length 0.
        EXPECT_EQ(
            inChild(
                other(),
                [&] { return int(Op::CreateTempFile(xp(t.str()), "", 8, "", ".tmp").Length()); }),
            0);
    }

    mkdir((t / "probe").c_str(), 0755);
    // The probe creates a dot-prefixed temporary file and removes it again.
    EXPECT_TRUE(Op::IsDirWritable(t.xp("probe")));
    EXPECT_FALSE(exists(t / "probe/.00000000.tmp"));
    writeFile(t / "probe/.00000000.tmp", "keep");
    // When the first probe name is taken, the next one is used and removed. The existing file
    // keeps its contents.
    EXPECT_TRUE(Op::IsDirWritable(t.xp("probe")));
    EXPECT_EQ(readFile(t / "probe/.00000000.tmp"), "keep");
    EXPECT_FALSE(exists(t / "probe/.00000001.tmp"));
    EXPECT_FALSE(Op::IsDirWritable(t.xp("missing")));
}

}  // namespace
