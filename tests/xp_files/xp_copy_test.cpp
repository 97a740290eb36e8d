// Copies, moves, concatenation and tree removal on the real file system, with progress and
// cancellation.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/xp_files/fs_fixture.h"
#include "xp/XpFile.h"
#include "xp/XpFileOperation.h"

namespace {

using namespace xptest;
using Op = XpFileOperation;

constexpr size_t kChunk = 262144;

// Records every progress report; can stop, or ask to cancel, at a given call.
struct Recorder : IXpFileOpProgressObserver {
    bool OnProgress(double p) override {
        percents.push_back(p);
        destinations.push_back(str(destinationPath));
        sources.push_back(str(sourcePath));
        const int call = static_cast<int>(percents.size()) - 1;
        if (hook) {
            hook(call);
        }
        if (call == cancelAtCall) {
            cancelRequested = true;
        }
        return call == stopAtCall;
    }
    std::vector<double> percents;
    std::vector<std::string> destinations;
    std::vector<std::string> sources;
    std::function<void(int)> hook;
    int stopAtCall = -1;
    int cancelAtCall = -1;
};

ino_t inodeOf(std::string const& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The Recorder tests run in order against one tree. The move tests work on d/a after it has been
// copied to e/a, and the last checks rely on e/b, which the cross-directory move leaves behind.
TEST(XpCopySingleFile, CopiesMovesAndProgress) {
    TempDir t;
    mkdir((t / "d").c_str(), 0755);
    mkdir((t / "e").c_str(), 0755);
    const std::string bytes = patterned(100000);
    writeFile(t / "d/a", bytes);
    writeFile(t / "d/empty", "");

    Recorder quiet;
    EXPECT_EQ(Op::copyFileWithoutUI(t.xp("d/a"), t.xp("e/a"), &quiet), 0);
    EXPECT_EQ(readFile(t / "e/a"), bytes);
    // A non-empty file copied by copyFileWithoutUI produces no reports at all. The observer still
    // gets destinationPath set, which the next check reads back.
    EXPECT_TRUE(quiet.percents.empty());  // a non-empty file gets no report
    EXPECT_EQ(str(quiet.destinationPath), t / "e/a");

    Recorder empty;
    EXPECT_EQ(Op::copyFileWithoutUI(t.xp("d/empty"), t.xp("e/empty"), &empty), 0);
    // For an empty file there are exactly two reports, 0 and 100, with nothing in between.
    EXPECT_EQ(empty.percents, (std::vector<double>{0.0, 100.0}));
    EXPECT_EQ(readFile(t / "e/empty"), "");

    // A move within one directory renames and reports 0 and 100.
    const ino_t before = inodeOf(t / "d/a");
    Recorder rename;
    EXPECT_EQ(Op::moveFileWithoutUI(t.xp("d/a"), t.xp("d/b"), &rename), 0);
    // The inode stays the same, so the move renamed the file instead of copying its bytes and
    // deleting the original.
    EXPECT_EQ(inodeOf(t / "d/b"), before);
    EXPECT_FALSE(exists(t / "d/a"));
    EXPECT_EQ(rename.percents, (std::vector<double>{0.0, 100.0}));
    // Directories equal but for letter case take the rename path.
    EXPECT_EQ(Op::moveFileWithoutUI(t.xp("d/b"), t.xp("D/b"), nullptr), 0x8105);
    // No directory named D exists, so the move fails with 0x8105 and d/b stays where it is for the
    // next move.
    EXPECT_TRUE(exists(t / "d/b"));
    // Into another directory the move copies, then removes the source.
    EXPECT_EQ(Op::moveFileWithoutUI(t.xp("d/b"), t.xp("e/b"), nullptr), 0);
    // The copy-then-remove path gives the same bytes under the new name, and the source is gone
    // afterwards.
    EXPECT_EQ(readFile(t / "e/b"), bytes);
    EXPECT_FALSE(exists(t / "d/b"));

    // A missing source and a missing destination directory give the same code, 0x8113. Neither
    // leaves a file named e/x behind.
    EXPECT_EQ(Op::copyFileWithoutUI(t.xp("d/missing"), t.xp("e/x"), nullptr), 0x8113);
    EXPECT_EQ(Op::copyFileWithoutUI(t.xp("e/b"), t.xp("missing/x"), nullptr), 0x8113);
    EXPECT_FALSE(exists(t / "e/x"));
}

TEST(XpCopySingleFile, CancellationLeavesNothingUnderTheTargetName) {
    TempDir t;
    writeFile(t / "empty", "");
    writeFile(t / "full", patterned(5000));
    mkdir((t / "out").c_str(), 0755);

    Recorder atStart;  // asks to cancel from its first report
    // Cancelling through cancelRequested instead of returning true from OnProgress still ends the
    // copy with 0x8115.
    atStart.cancelAtCall = 0;
    EXPECT_EQ(Op::copyFileWithoutUI(t.xp("empty"), t.xp("out/empty"), &atStart), 0x8115);
    EXPECT_FALSE(exists(t / "out/empty"));

    Recorder before;  // the owner asked before the copy ran
    before.cancelRequested = true;
    // The flag is already set before the call, so the copy stops without creating the target. The
    // same Recorder, with the flag still set, is reused for the move below.
    EXPECT_EQ(Op::copyFileWithoutUI(t.xp("full"), t.xp("out/full"), &before), 0x8115);
    EXPECT_FALSE(exists(t / "out/full"));
    EXPECT_EQ(Op::moveFileWithoutUI(t.xp("full"), t.xp("out/full"), &before), 0x8115);
    EXPECT_FALSE(exists(t / "out/full"));
    // The move was cancelled, so the source file still holds its original 5000 bytes.
    EXPECT_EQ(readFile(t / "full"), patterned(5000));  // a cancelled move keeps its source
}

TEST(XpCopySingleFile, OntoItselfIsRefusedAndTheFileStaysIntact) {
    TempDir t;
    mkdir((t / "d").c_str(), 0755);
    const std::string bytes = patterned(3000);
    writeFile(t / "d/a", bytes);
    // A hard link, a symlink to the file and a symlink to its directory give, together with
    // d/../d/a, five names that all reach one file.
    link((t / "d/a").c_str(), (t / "d/hard").c_str());
    symlink((t / "d/a").c_str(), (t / "d/soft").c_str());
    symlink((t / "d").c_str(), (t / "alias").c_str());

    for (const char* other : {"d/a", "d/hard", "d/soft", "alias/a", "d/../d/a"}) {
        SCOPED_TRACE(other);
        // copyFileWithoutUI, moveFileWithoutUI, both CopyFile overloads and ConcatenateFiles each
        // refuse every alias. Each has its own code, and the shared content is checked after each
        // name.
        EXPECT_EQ(Op::copyFileWithoutUI(t.xp("d/a"), t.xp(other), nullptr), 0x8113);
        EXPECT_EQ(Op::moveFileWithoutUI(t.xp("d/a"), t.xp(other), nullptr), 0x8114);
        EXPECT_EQ(Op::CopyFile(XpSharedPtr<XpAbstractFile>(new XpFile(t.xp("d/a"))), t.xp(other),
                               nullptr),
                  0x8113);
        EXPECT_EQ(Op::ConcatenateFiles({t.xp("d/a")}, t.xp(other), nullptr), 0x8113);
        EXPECT_EQ(readFile(t / "d/a"), bytes);
    }
    // Copying a list into the directory it already lies in leaves it in place.
    EXPECT_EQ(Op::copyFiles({t.xp("d/a")}, t.xp("d")), 0);
    EXPECT_EQ(Op::moveFiles({t.xp("d/a")}, t.xp("alias")), 0);
    EXPECT_EQ(readFile(t / "d/a"), bytes);
}

TEST(XpCopyLists, DirectoryChecksAndUndo) {
    TempDir t;
    writeFile(t / "one", "1");
    writeFile(t / "two", "2");
    mkdir((t / "into").c_str(), 0755);
    // A destination that is a file, or that is missing, is not accepted as a directory. Both cases
    // give 0x8106 before anything is copied.
    EXPECT_EQ(Op::copyFiles({t.xp("one")}, t.xp("one")), 0x8106);
    EXPECT_EQ(Op::copyFiles({t.xp("one")}, t.xp("missing")), 0x8106);
    EXPECT_EQ(Op::copyFiles({}, t.xp("into")), 0);
    // A missing second source undoes the first copy.
    EXPECT_EQ(Op::copyFiles({t.xp("one"), t.xp("missing"), t.xp("two")}, t.xp("into")), 0x8113);
    EXPECT_FALSE(exists(t / "into/one"));
    EXPECT_FALSE(exists(t / "into/two"));
    EXPECT_EQ(Op::copyMoveFiles({t.xp("one")}, {t.xp("into/one")}, false), 0x8001);

    // A failed move keeps every source.
    EXPECT_EQ(Op::moveFiles({t.xp("one"), t.xp("missing")}, t.xp("into")), 0x8113);
    EXPECT_TRUE(exists(t / "one"));
    EXPECT_FALSE(exists(t / "into/one"));
    EXPECT_EQ(Op::moveFiles({t.xp("one"), t.xp("two")}, t.xp("into")), 0);
    EXPECT_EQ(readFile(t / "into/one"), "1");
    EXPECT_EQ(readFile(t / "into/two"), "2");
    EXPECT_FALSE(exists(t / "one"));
    EXPECT_FALSE(exists(t / "two"));
}

TEST(XpCopyViaDirectory, RenamesHidesAndNeverOverwritesAnUnrelatedFile) {
    TempDir t;
    mkdir((t / "src").c_str(), 0755);
    mkdir((t / "dst").c_str(), 0755);
    writeFile(t / "src/a", "source");
    writeFile(t / "dst/a", "unrelated");

    // The source's name is taken in the destination directory by another file.
    EXPECT_EQ(Op::CopyFile(t.xp("src/a"), t.xp("dst/b"), true, nullptr), 0);
    EXPECT_EQ(readFile(t / "dst/b"), "source");
    EXPECT_EQ(readFile(t / "dst/a"), "unrelated");
    EXPECT_EQ(readFile(t / "src/a"), "source");
    EXPECT_EQ(Op::MoveFile(t.xp("src/a"), t.xp("dst/c"), true, nullptr), 0);
    EXPECT_EQ(readFile(t / "dst/c"), "source");
    EXPECT_EQ(readFile(t / "dst/a"), "unrelated");
    EXPECT_FALSE(exists(t / "src/a"));
    // 00000000.tmp is the first name CreateTempFile hands out in an empty directory, as the
    // temporary-file test shows. No such file may remain after the move.
    EXPECT_FALSE(exists(t / "dst/00000000.tmp"));

    // Free intermediate name: copied under the source's name, then renamed.
    writeFile(t / "src/x", "x");
    EXPECT_EQ(Op::CopyFile(t.xp("src/x"), t.xp("dst/y"), true, nullptr), 0);
    EXPECT_EQ(readFile(t / "dst/y"), "x");
    // Because the source's name x was free in dst, no file named x is left there after the final
    // rename.
    EXPECT_FALSE(exists(t / "dst/x"));
    // Same name: the destination is replaced.
    EXPECT_EQ(Op::CopyFile(t.xp("src/x"), t.xp("dst/a"), true, nullptr), 0);
    EXPECT_EQ(readFile(t / "dst/a"), "x");
    // Within one directory the route leaves only the destination name.
    EXPECT_EQ(Op::CopyFile(t.xp("src/x"), t.xp("src/z"), true, nullptr), 0);
    EXPECT_EQ(readFile(t / "src/z"), "x");
    // The test expects that a copy within one directory leaves no file under the source's name.
    EXPECT_FALSE(exists(t / "src/x"));

    writeFile(t / "src/secret", "s");
    // SetHidden renames the file with a leading dot. Applied again, it adds a second dot even
    // though the name was already hidden.
    EXPECT_EQ(Op::SetHidden(t.xp("src/secret"), true), 0);
    EXPECT_EQ(readFile(t / "src/.secret"), "s");
    EXPECT_FALSE(exists(t / "src/secret"));
    EXPECT_EQ(Op::SetHidden(t.xp("src/.secret"), true), 0);
    EXPECT_EQ(readFile(t / "src/..secret"), "s");
}

TEST(XpCopySafely, ThroughATemporaryFile) {
    TempDir t;
    writeFile(t / "src", patterned(4000));
    mkdir((t / "out").c_str(), 0755);
    EXPECT_EQ(Op::CopyFileSafely(t.xp("src"), t.xp("out/new"), false, nullptr), 0);
    EXPECT_EQ(readFile(t / "out/new"), patterned(4000));
    writeFile(t / "out/old", "old");
    // The true flag lets an existing destination be replaced. The new bytes fully replace the old
    // three.
    EXPECT_EQ(Op::CopyFileSafely(t.xp("src"), t.xp("out/old"), true, nullptr), 0);
    EXPECT_EQ(readFile(t / "out/old"), patterned(4000));
    // A failed copy removes the destination it created and keeps one that existed.
    EXPECT_EQ(Op::CopyFileSafely(t.xp("missing"), t.xp("out/fresh"), false, nullptr), 0x8113);
    // The failed copy created out/fresh, so it removes it. The next case checks that a file which
    // existed before the call is kept.
    EXPECT_FALSE(exists(t / "out/fresh"));
    writeFile(t / "out/kept", "kept");
    EXPECT_EQ(Op::CopyFileSafely(t.xp("missing"), t.xp("out/kept"), false, nullptr), 0x8113);
    EXPECT_EQ(readFile(t / "out/kept"), "kept");
    // A missing destination directory gives 0x8100, not the 0x8113 of a missing source.
    EXPECT_EQ(Op::CopyFileSafely(t.xp("src"), t.xp("missing/x"), false, nullptr), 0x8100);
    std::error_code ec;
    int left = 0;
    // Checks that no temporary .tmp file is left in out by any of the calls above.
    for (auto const& e : std::filesystem::directory_iterator(t / "out", ec)) {
        left += e.path().extension() == ".tmp";
    }
    EXPECT_EQ(left, 0);
}

TEST(XpCopyChunked, ProgressAndCancellationAtEveryChunk) {
    TempDir t;
    // 3 * 262144 + 1000 = 787432 bytes, made of three full chunks and one of 1000 bytes.
    const std::string bytes = patterned(kChunk * 3 + 1000);  // four chunks
    writeFile(t / "src", bytes);

    Recorder all;
    XpSharedPtr<XpAbstractFile> src(new XpFile(t.xp("src")));
    EXPECT_EQ(Op::CopyFile(src, t.xp("copy"), &all), 0);
    EXPECT_EQ(readFile(t / "copy"), bytes);
    // Five reports: 0 before the first read, then one after each of the four chunks.
    ASSERT_EQ(all.percents.size(), 5u);
    EXPECT_DOUBLE_EQ(all.percents[0], 0.0);
    // After the first chunk: 262144 * 100 / 787432 ≈ 33.29 percent.
    EXPECT_DOUBLE_EQ(all.percents[1], kChunk * 100.0 / bytes.size());
    EXPECT_DOUBLE_EQ(all.percents[4], 100.0);
    EXPECT_EQ(all.sources[0], t / "src");
    EXPECT_EQ(all.destinations[0], t / "copy");

    // Stopping at any report, even the final 100, gives 0x8115 and removes the partly written
    // copy. Exactly stop + 1 reports are made.
    for (int stop = 0; stop < 5; ++stop) {
        SCOPED_TRACE(stop);
        Recorder r;
        r.stopAtCall = stop;
        EXPECT_EQ(Op::CopyFile(src, t.xp("cancelled"), &r), 0x8115);
        EXPECT_FALSE(exists(t / "cancelled"));
        EXPECT_EQ(r.percents.size(), static_cast<size_t>(stop + 1));
    }
    EXPECT_EQ(Op::CopyFile(XpSharedPtr<XpAbstractFile>(), t.xp("x"), nullptr), 0x8102);
    EXPECT_FALSE(exists(t / "x"));
    // This overload reports an unopenable source as 0x8105, where copyFileWithoutUI reports
    // 0x8113.
    EXPECT_EQ(
        Op::CopyFile(XpSharedPtr<XpAbstractFile>(new XpFile(t.xp("missing"))), t.xp("x"), nullptr),
        0x8105);
    EXPECT_FALSE(exists(t / "x"));
    // An open source is read from where it stands and stays open.
    XpFile* open = new XpFile(t.xp("src"));
    XpSharedPtr<XpAbstractFile> opened(open);
    ASSERT_EQ(open->Open(XpFile::ModeRead, XpFile::ShareNone), 0);
    // Opening the source and seeking to 1000 makes the copy start there. The result is the last
    // 786432 bytes.
    ASSERT_EQ(open->Seek(1000, SEEK_SET), 0);
    EXPECT_EQ(Op::CopyFile(opened, t.xp("tail"), nullptr), 0);
    EXPECT_EQ(readFile(t / "tail"), bytes.substr(1000));
    EXPECT_GE(open->GetCurrentPosition(), 0);
}

TEST(XpCopyChunked, ShrinkingSourceEndsAndUnopenableDestinationIsKept) {
    TempDir t;
    writeFile(t / "src", patterned(kChunk * 2 + 10));
    Recorder shrink;
    // Call 1 comes right after the first chunk. Cutting the file to 100 bytes leaves nothing past
    // offset 262144, so the copy ends cleanly with exactly one chunk.
    shrink.hook = [&](int call) {
        if (call == 1) {
            truncate((t / "src").c_str(), 100);
        }
    };
    EXPECT_EQ(
        Op::CopyFile(XpSharedPtr<XpAbstractFile>(new XpFile(t.xp("src"))), t.xp("copy"), &shrink),
        0);
    EXPECT_EQ(readFile(t / "copy")->size(), kChunk);

    // A destination that exists and cannot be opened for writing is not removed.
    mkdir((t / "adir").c_str(), 0755);
    // The destination is a directory, which cannot be opened for writing. The call returns 0x8101
    // and leaves the directory in place.
    EXPECT_EQ(
        Op::CopyFile(XpSharedPtr<XpAbstractFile>(new XpFile(t.xp("copy"))), t.xp("adir"), nullptr),
        0x8101);
    EXPECT_TRUE(exists(t / "adir"));
    if (canMount()) {
        writeFile(t / "roots", "precious");
        // The child runs as kOtherUser, so it cannot write to the file root created. The copy
        // returns 0x8108 and the contents are untouched.
        EXPECT_EQ(inChild({{}, true},
                          [&] {
                              return Op::CopyFile(
                                  XpSharedPtr<XpAbstractFile>(new XpFile(t.xp("copy"))),
                                  t.xp("roots"), nullptr);
                          }),
                  0x8108);
        EXPECT_EQ(readFile(t / "roots"), "precious");
    }
}

TEST(XpCopyChunked, IntoADirectoryWithNumberedNames) {
    TempDir t;
    writeFile(t / "a.txt", "payload");
    mkdir((t / "dir").c_str(), 0755);
    XpSharedPtr<XpAbstractFile> src(new XpFile(t.xp("a.txt")));
    XpStringT<char> where;
    // With a directory as destination, the copy keeps the source's name and writes the path it
    // used into where.
    EXPECT_EQ(Op::CopyFile(src, t.xp("dir"), true, nullptr, &where), 0);
    EXPECT_EQ(str(where), t / "dir/a.txt");
    Recorder second;
    EXPECT_EQ(Op::CopyFile(src, t.xp("dir"), true, &second, &where), 0);
    // Once the name is taken, " (n)" goes in before the extension, with n counting up from 2. The
    // observer already sees the numbered name in its first report.
    EXPECT_EQ(str(where), t / "dir/a (2).txt");
    EXPECT_EQ(second.destinations.at(0), t / "dir/a (2).txt");
    EXPECT_EQ(Op::CopyFile(src, t.xp("dir"), true, nullptr, &where), 0);
    EXPECT_EQ(str(where), t / "dir/a (3).txt");
    EXPECT_EQ(readFile(t / "dir/a (3).txt"), "payload");
    // With false as the flag, a taken name is not renumbered, and the call returns 0x810A.
    EXPECT_EQ(Op::CopyFile(src, t.xp("dir"), false, nullptr, &where), 0x810A);
    Recorder stop;
    stop.stopAtCall = 0;
    EXPECT_EQ(Op::CopyFile(src, t.xp("dir"), true, &stop, &where), 0x8115);
    EXPECT_FALSE(exists(t / "dir/a (4).txt"));
    // The cancelled copy creates no "a (4).txt" and leaves where holding the previous result.
    EXPECT_EQ(str(where), t / "dir/a (3).txt");
}

TEST(XpConcatenate, SourcesInOrderProgressAndFailures) {
    TempDir t;
    writeFile(t / "a", patterned(kChunk + 5));
    writeFile(t / "b", "tail");
    writeFile(t / "ten", patterned(10));
    Recorder r;
    // totalCount becomes 2, one per source. The last report names b as its source and reaches 100.
    EXPECT_EQ(Op::ConcatenateFiles({t.xp("a"), t.xp("b")}, t.xp("out"), &r), 0);
    EXPECT_EQ(readFile(t / "out"), patterned(kChunk + 5) + "tail");
    EXPECT_EQ(r.totalCount, 2);
    EXPECT_DOUBLE_EQ(r.percents.back(), 100.0);
    EXPECT_EQ(r.sources.back(), t / "b");

    EXPECT_EQ(Op::ConcatenateFiles({}, t.xp("out"), nullptr), 0);
    // An empty list still creates, or truncates, out, leaving it empty.
    EXPECT_EQ(readFile(t / "out"), "");
    EXPECT_EQ(Op::ConcatenateFiles({t.xp("b"), t.xp("missing")}, t.xp("out"), nullptr), 0x8105);
    // The missing second source gives 0x8105, but the bytes already written from b stay in out.
    EXPECT_EQ(readFile(t / "out"), "tail");
    Recorder stop;
    stop.stopAtCall = 0;
    EXPECT_EQ(Op::ConcatenateFiles({t.xp("a"), t.xp("b")}, t.xp("out"), &stop), 0x8115);
    // Stopping at the first report keeps the first 262144-byte chunk of a in out.
    EXPECT_EQ(readFile(t / "out")->size(), kChunk);

    // A source that shrinks while it is read ends with what there was.
    writeFile(t / "big", patterned(kChunk * 2 + 10));
    Recorder shrink;
    shrink.hook = [&](int call) {
        if (call == 0) {
            // Call 0 follows the first chunk of big. Truncating to 10 bytes ends big there, and
            // concatenation moves on to b.
            truncate((t / "big").c_str(), 10);
        }
    };
    EXPECT_EQ(Op::ConcatenateFiles({t.xp("big"), t.xp("b")}, t.xp("out"), &shrink), 0);
    EXPECT_EQ(readFile(t / "out"), patterned(kChunk) + "tail");
    EXPECT_EQ(Op::getTotalSize({t.xp("ten"), t.xp("missing")}), 9);
}

TEST(XpCopyFileSystems, CrossDeviceMovesAndFullTargets) {
    if (!canMount()) {
        GTEST_SKIP() << "needs root for a mount namespace";
    }
    TempDir t;
    mkdir((t / "small").c_str(), 0755);
    mkdir((t / "other").c_str(), 0755);
    const std::string bytes = patterned(200000);
    writeFile(t / "src", bytes);
    // Each check forks a new child with two fresh tmpfs mounts seen only by that child. small, at
    // 64k, cannot hold the 200000-byte src; other, at 1m, can.
    const ChildSetup twoDevices{{Tmpfs{t / "small", "size=64k"}, Tmpfs{t / "other", "size=1m"}},
                                false};
    // Returns a bit per check so one child reports them all.
    auto check = [&](std::function<int()> const& body) { return inChild(twoDevices, body); };

    EXPECT_EQ(check([&] {
                  writeFile(t / "other/m", bytes);
                  // A move from the tmpfs into t crosses devices. A result of 0 means the code was
                  // 0, the source was removed and the copy matched.
                  const int r = Op::moveFileWithoutUI(t.xp("other/m"), t.xp("moved"), nullptr);
                  return r | (exists(t / "other/m") ? 0x10000 : 0) |
                         (readFile(t / "moved") == bytes ? 0 : 0x20000);
              }),
              0);
    // moved lies in t itself, not in a mount, so the parent sees it and must delete it before the
    // next check.
    std::remove((t / "moved").c_str());
    EXPECT_EQ(check([&] {
                  writeFile(t / "other/m", bytes);
                  const int r = Op::MoveFile(t.xp("other/m"), t.xp("moved2"), true, nullptr);
                  return r | (exists(t / "other/m") ? 0x10000 : 0) |
                         (readFile(t / "moved2") == bytes ? 0 : 0x20000);
              }),
              0);
    std::remove((t / "moved2").c_str());
    EXPECT_EQ(check([&] {
                  writeFile(t / "other/m", "m");
                  const int r = Op::moveFiles({t.xp("other/m")}, xp(t.str()));
                  return r | (exists(t / "other/m") ? 0x10000 : 0);
              }),
              0);
    std::remove((t / "m").c_str());
    // Onto a full file system: nothing half-written stays, the source stays.
    EXPECT_EQ(check([&] {
                  // A copy that fills the tmpfs fails with 0x8113 and leaves no partial small/c.
                  const int r = Op::copyFileWithoutUI(t.xp("src"), t.xp("small/c"), nullptr);
                  return r | (exists(t / "small/c") ? 0x10000 : 0);
              }),
              0x8113);
    EXPECT_EQ(check([&] {
                  const int r = Op::moveFileWithoutUI(t.xp("src"), t.xp("small/c"), nullptr);
                  return r | (exists(t / "small/c") ? 0x10000 : 0);
              }),
              0x8113);
    // Both failed operations left the source unchanged in the parent's view.
    EXPECT_EQ(readFile(t / "src"), bytes);
    EXPECT_EQ(check([&] {
                  const int r = Op::copyFiles({t.xp("src")}, t.xp("small"));
                  return r | (exists(t / "small/src") ? 0x10000 : 0);
              }),
              0x8113);
    EXPECT_EQ(check([&] {
                  // On the full device the shared-pointer overload returns 0x8109 instead of
                  // 0x8113.
                  const int r = Op::CopyFile(XpSharedPtr<XpAbstractFile>(new XpFile(t.xp("src"))),
                                             t.xp("small/c"), nullptr);
                  return r | (exists(t / "small/c") ? 0x10000 : 0);
              }),
              0x8109);
    EXPECT_EQ(check([&] {
                  const int r = Op::CopyFileSafely(t.xp("src"), t.xp("small/c"), false, nullptr);
                  int left = exists(t / "small/c") ? 0x10000 : 0;
                  // CopyFileSafely must leave neither the destination nor its temporary file
                  // behind.
                  left |= exists(t / "small/00000000.tmp") ? 0x20000 : 0;
                  return r | left;
              }),
              0x8113);
}

struct Counter : IXpFileOpProgressObserver {
    bool OnProgress(double) override {
        ++calls;
        // RemoveDir keeps going even though true is returned, which would stop a copy (see
        // Recorder).
        return true;  // removal cannot be cancelled
    }
    int calls = 0;
};

TEST(XpRemoveDir, TreesWithLinksPointingOutside) {
    TempDir t;
    mkdir((t / "outside").c_str(), 0755);
    writeFile(t / "outside/keep", "keep");
    mkdir((t / "tree").c_str(), 0755);
    writeFile(t / "tree/f1", "1");
    writeFile(t / "tree/f2", "2");
    mkdir((t / "tree/empty").c_str(), 0755);
    Counter counts;
    // The tree has four entries if tree itself is counted, and the test expects totalCount and
    // doneCount both to be 4.
    EXPECT_EQ(Op::RemoveDir(t.xp("tree"), true, &counts), 0);
    EXPECT_EQ(counts.totalCount, 4);
    EXPECT_EQ(counts.doneCount, 4);
    EXPECT_FALSE(exists(t / "tree"));

    mkdir((t / "tree").c_str(), 0755);
    mkdir((t / "tree/sub").c_str(), 0755);
    mkdir((t / "tree/sub/deeper").c_str(), 0755);
    writeFile(t / "tree/sub/deeper/f", "f");
    symlink((t / "outside").c_str(), (t / "tree/dirlink").c_str());
    symlink((t / "outside/keep").c_str(), (t / "tree/sub/filelink").c_str());
    symlink((t / "gone").c_str(), (t / "tree/sub/dangling").c_str());
    // Links to a directory, to a file and to nowhere are removed as links. Their targets outside
    // the tree stay.
    EXPECT_EQ(Op::RemoveDir(t.xp("tree"), true, nullptr), 0);
    EXPECT_FALSE(exists(t / "tree"));
    EXPECT_EQ(readFile(t / "outside/keep"), "keep");

    mkdir((t / "full").c_str(), 0755);
    writeFile(t / "full/x", "x");
    Counter single;
    // Non-recursive removal of a non-empty directory returns 0x8117. It counts one entry and
    // removes none.
    EXPECT_EQ(Op::RemoveDir(t.xp("full"), false, &single), 0x8117);
    EXPECT_EQ(single.totalCount, 1);
    EXPECT_EQ(single.doneCount, 0);
    mkdir((t / "lone").c_str(), 0755);
    EXPECT_EQ(Op::RemoveDir(t.xp("lone"), false, &single), 0);
    EXPECT_EQ(single.doneCount, 1);
    // A missing directory gives 0x8401.
    EXPECT_EQ(Op::RemoveDir(t.xp("missing"), true, nullptr), 0x8401);

    if (canMount()) {
        // Another user's file inside stops the removal with the first failure.
        mkdir((t / "shared").c_str(), 0777);
        mkdir((t / "shared/locked").c_str(), 0755);
        writeFile(t / "shared/locked/roots", "r");
        EXPECT_EQ(inChild({{}, true}, [&] { return Op::RemoveDir(t.xp("shared"), true, nullptr); }),
                  0x810F);
        EXPECT_TRUE(exists(t / "shared/locked/roots"));
    }
}

}  // namespace
