#pragma once

// File-system operations on paths: tests, single-path changes, copies, moves, concatenation and
// tree removal. Stateless; every failure is an xperr of the 0x81xx family (xp/XpError.h).

#include <cstdint>
#include <vector>

#include "xp/XpAbstractFile.h"
#include "xp/XpError.h"
#include "xp/XpSharedPtr.h"
#include "xp/XpString.h"

using XpPathList = std::vector<XpStringT<char>>;

// Progress and cancellation of a running copy, move, concatenation or removal. The operation
// writes the data members and calls OnProgress on the caller's thread, inside the operation;
// OnProgress returning true asks chunked copies and concatenations to stop.
class IXpFileOpProgressObserver {
  public:
    virtual ~IXpFileOpProgressObserver();
    // Never called; keeps OnProgress third in slot order.
    virtual void Reserved();
    virtual bool OnProgress(double percent) = 0;

    XpStringT<char> sourcePath;
    XpStringT<char> destinationPath;
    double percent = 0.0;
    int64_t doneCount = 0;
    int64_t totalCount = 0;        // 0: not counted yet
    bool cancelRequested = false;  // stops a running single-file copy
};

class XpFileOperation {
  public:
    // ---- Tests ----
    static bool IsPathAvailable(XpStringT<char> const& path, bool* isDir);
    static bool IsFileAvailable(XpStringT<char> const& path);
    // Tests for a file literally named "<name>.*" beside the path.
    static bool IsFileAvailableNoExt(XpStringT<char> const& path);
    static bool IsDirAvailable(XpStringT<char> const& path);
    static bool IsHidden(XpStringT<char> const& path);
    // Judged from the mode bits against the real user and group.
    static bool IsReadOnly(XpStringT<char> const& path);
    static bool IsProtected(XpStringT<char> const& path);
    static bool IsFileReadable(XpStringT<char> const& path);
    static bool IsEnableReadWrite(XpStringT<char> const& path);
    static bool IsFileCanModify(XpStringT<char> const& path);
    static bool IsDirWritable(XpStringT<char> const& dir);

    // ---- Single-path changes ----
    static xperr RenameFile(char const* from, char const* to);
    static xperr removeFile(XpStringT<char> const& path);
    static xperr removeFileToRecycleBin(XpStringT<char> const& path);
    static xperr removeFileWithoutUI(XpStringT<char> const& path, bool toRecycleBin);
    static xperr removeFiles(XpPathList const& paths, bool toRecycleBin);
    static xperr removeDir(XpStringT<char> const& path);
    static xperr SetReadOnly(XpStringT<char> const& path, bool readOnly);
    static xperr MakeDir(XpStringT<char> const& path);
    static xperr MakeDirRecursively(XpStringT<char> const& path);
    static xperr CreateNewFile(XpStringT<char> const& path);
    // A new empty file dir/<prefix><number zero-padded to digits><middle><suffix>, the first
    // free number from 0 on; empty when none could be created.
    static XpStringT<char> CreateTempFile(XpStringT<char> const& dir, char const* prefix,
                                          unsigned int digits, char const* middle,
                                          char const* suffix);

    // ---- Copies, moves and tree removal ----
    static xperr copyFiles(XpPathList const& sources, XpStringT<char> const& dir);
    static xperr moveFiles(XpPathList const& sources, XpStringT<char> const& dir);
    static xperr copyMoveFiles(XpPathList const& sources, XpPathList const& destinations,
                               bool move);
    static xperr copyFileWithoutUI(XpStringT<char> const& source,
                                   XpStringT<char> const& destination,
                                   IXpFileOpProgressObserver* observer);
    static xperr moveFileWithoutUI(XpStringT<char> const& source,
                                   XpStringT<char> const& destination,
                                   IXpFileOpProgressObserver* observer);
    static xperr CopyFile(XpStringT<char> const& source, XpStringT<char> const& destination,
                          bool viaDirectory, IXpFileOpProgressObserver* observer);
    static xperr MoveFile(XpStringT<char> const& source, XpStringT<char> const& destination,
                          bool viaDirectory, IXpFileOpProgressObserver* observer);
    static xperr CopyFileSafely(XpStringT<char> const& source, XpStringT<char> const& destination,
                                bool viaDirectory, IXpFileOpProgressObserver* observer);
    static xperr CopyFile(XpSharedPtr<XpAbstractFile> source, XpStringT<char> const& destination,
                          IXpFileOpProgressObserver* observer);
    static xperr CopyFile(XpSharedPtr<XpAbstractFile> source, XpStringT<char> const& dir,
                          bool rename, IXpFileOpProgressObserver* observer,
                          XpStringT<char>* outPath);
    static xperr ConcatenateFiles(XpPathList const& sources, XpStringT<char> const& destination,
                                  IXpFileOpProgressObserver* observer);
    static int64_t getTotalSize(XpPathList const& paths);
    static xperr RemoveDir(XpStringT<char> const& path, bool recursive,
                           IXpFileOpProgressObserver* observer);
    static xperr SetHidden(XpStringT<char> const& path, bool hidden);
};
