/*
 * Copies, moves, concatenates and removes files and directory trees, using stdio and XpFile.
 * CopyFile and MoveFile on paths either go through copyMoveFile directly or through viaDirectory,
 * which places the file in the destination's directory and then renames it. Batch copies go
 * through copyMoveFiles and roll back on failure. The XpAbstractFile overloads stream 256 KiB
 * chunks and report progress through progressStops. RemoveDir recurses through XpDir enumeration.
 * Callers share state through the observer's fields: percent, sourcePath, destinationPath,
 * doneCount, totalCount and cancelRequested. isSameFile checks guard every place where opening a
 * destination for output would truncate the source.
 */
#include "xp/XpFileOperation.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "xp/XpDir.h"
#include "xp/XpFile.h"
#include "xp/XpPathUtil.h"

namespace {

// 256 KiB chunk for the XpAbstractFile-based copy and for concatenation; a read shorter than this
// ends CopyFile's loop.
constexpr int64_t kChunkSize = 262144;
// 64 KiB buffer for copyWholeFile's stdio loop.
constexpr size_t kStreamCopyBuffer = 65536;

char const* cstr(XpStringT<char> const& s) {
    return static_cast<char const*>(s);
}

// Two paths that name one file (same device and inode), through links or other spellings.
bool isSameFile(XpStringT<char> const& a, XpStringT<char> const& b) {
    struct stat sa {
    }, sb{};
    // If either path cannot be stat'ed, for example a destination that does not exist yet, the two
    // paths are treated as different.
    if (::stat(cstr(a), &sa) != 0 || ::stat(cstr(b), &sb) != 0) {
        return false;
    }
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

enum class StreamCopy { Done, OpenFailed, WriteFailed };

// Copies the whole source into the destination (created or truncated). A copy that could not
// be completed leaves a partly written destination behind for the caller to remove.
StreamCopy copyWholeFile(XpStringT<char> const& source, XpStringT<char> const& destination) {
    FILE* in = std::fopen(cstr(source), "rb");
    if (in == nullptr) {
        return StreamCopy::OpenFailed;
    }
    // "wb" truncates an existing destination before any byte is read, which is why every caller
    // first checks isSameFile.
    FILE* out = std::fopen(cstr(destination), "wb");
    if (out == nullptr) {
        std::fclose(in);
        return StreamCopy::OpenFailed;
    }
    std::unique_ptr<char[]> buffer(new char[kStreamCopyBuffer]);
    bool complete = true;
    for (;;) {
        // For a 150000-byte file the reads return 65536, 65536 and 18928; the short third read
        // ends the loop. For exactly 131072 bytes, a third read of 0 ends it without writing.
        const size_t n = std::fread(buffer.get(), 1, kStreamCopyBuffer, in);
        if (n > 0 && std::fwrite(buffer.get(), 1, n, out) != n) {
            complete = false;
            break;
        }
        if (n < kStreamCopyBuffer) {
            // A short read means either end of file or an error, and ferror tells the two apart.
            complete = std::ferror(in) == 0;
            break;
        }
    }
    std::fclose(in);
    // Closing flushes stdio's buffer, so a failed final write shows up here and makes the copy
    // incomplete.
    if (std::fclose(out) != 0) {
        complete = false;
    }
    // OpenFailed creates no new destination, so only WriteFailed leaves a partial file for the
    // caller to remove.
    return complete ? StreamCopy::Done : StreamCopy::WriteFailed;
}

// The body of copyFiles and moveFiles. A move removes its sources once every copy is complete.
xperr copyMoveFiles(XpPathList const& sources, XpStringT<char> const& dir, bool move) {
    bool isDir = false;
    // The target must exist and be a directory; otherwise nothing is copied.
    if (!XpFileOperation::IsPathAvailable(dir, &isDir) || !isDir) {
        return XPERR_FS_DIR_NOT_FOUND;
    }
    // written records destinations made in this call for rollback; copiedSources records the
    // sources a move may delete.
    XpPathList written;
    XpPathList copiedSources;
    for (XpStringT<char> const& source : sources) {
        const XpStringT<char> destination =
            XpPathUtil::Concatenate(dir, XpPathUtil::GetFileFullName(source));
        // Already in place: opening it for output would truncate the only copy.
        if (isSameFile(source, destination)) {
            // A skipped source goes into neither list, so a move never deletes it and a rollback
            // never removes it.
            continue;
        }
        const StreamCopy copied = copyWholeFile(source, destination);
        if (copied != StreamCopy::Done) {
            // Only a write failure left a new file behind; after an open failure there is nothing
            // to delete.
            if (copied == StreamCopy::WriteFailed) {
                XpFileOperation::removeFile(destination);
            }
            // Every destination written earlier in this call is removed, so a failed batch leaves
            // none of its copies.
            for (XpStringT<char> const& done : written) {
                XpFileOperation::removeFile(done);
            }
            return XPERR_FS_COPY_FAILED;
        }
        written.push_back(destination);
        copiedSources.push_back(source);
    }
    if (move) {
        // Sources are removed only after every copy has completed. The first removal that fails
        // stops the loop, leaving the remaining sources and all the copies in place.
        for (XpStringT<char> const& source : copiedSources) {
            const xperr removed = XpFileOperation::removeFile(source);
            if (removed != XPERR_OK) {
                return removed;
            }
        }
    }
    return XPERR_OK;
}

// The body of copyFileWithoutUI and moveFileWithoutUI.
xperr copyMoveFile(XpStringT<char> const& source, XpStringT<char> const& destination, bool move,
                   IXpFileOpProgressObserver* observer) {
    // The observer is primed before any check, so it names the paths even when the call fails at
    // once.
    if (observer != nullptr) {
        observer->percent = 0.0;
        observer->sourcePath = source;
        observer->destinationPath = destination;
    }
    if (isSameFile(source, destination)) {
        // Copying a file onto itself would truncate it through copyWholeFile, so the call is
        // refused.
        return move ? XPERR_FS_RENAME_FAILED : XPERR_FS_COPY_FAILED;
    }
    // When the move stays in one directory (directories compared without regard to case), a rename
    // replaces the copy and is reported as 0 and then 100 percent.
    if (move && XpPathUtil::GetFileDir(source).CompareNoCase(
                    cstr(XpPathUtil::GetFileDir(destination))) == 0) {
        if (observer != nullptr) {
            observer->percent = 0.0;
            observer->OnProgress(0.0);
        }
        const xperr renamed = XpFileOperation::RenameFile(cstr(source), cstr(destination));
        if (observer != nullptr) {
            observer->percent = 100.0;
            observer->OnProgress(100.0);
        }
        return renamed;
    }
    // copyWholeFile reports no progress, so of the sources that are copied only an empty one gets
    // the 0 and 100 reports, and only once the copy succeeds.
    const bool reportEmpty = observer != nullptr && XpFile(source).GetSize() == 0;
    if (reportEmpty) {
        observer->percent = 0.0;
        observer->OnProgress(0.0);
    }
    const StreamCopy copied = copyWholeFile(source, destination);
    if (copied == StreamCopy::WriteFailed) {
        XpFileOperation::removeFile(destination);
    }
    if (copied != StreamCopy::Done) {
        return XPERR_FS_COPY_FAILED;
    }
    // Cancellation is checked only after the copy has finished, and the finished copy is then
    // removed.
    if (observer != nullptr && observer->cancelRequested) {
        XpFileOperation::removeFileWithoutUI(destination, false);
        return XPERR_FS_CANCELLED;
    }
    if (reportEmpty) {
        observer->percent = 100.0;
        observer->OnProgress(100.0);
    }
    // The source goes only once its copy is known to be complete.
    return move ? XpFileOperation::removeFile(source) : XPERR_OK;
}

// CopyFile and MoveFile with the directory flag: copy or move into the destination's directory
// under the source's name, then rename to the destination's name.
xperr viaDirectory(XpStringT<char> const& source, XpStringT<char> const& destination, bool move) {
    // Example: source /a/x.txt with destination /b/y.txt gives dir /b, intermediate /b/x.txt and
    // sameName false.
    const XpStringT<char> dir = XpPathUtil::GetFileDir(destination);
    const XpStringT<char> sourceName = XpPathUtil::GetFileFullName(source);
    const XpStringT<char> intermediate = XpPathUtil::Concatenate(dir, sourceName);
    const bool sameName = XpPathUtil::GetFileFullName(destination) == sourceName;
    // Placing the file at the intermediate path would overwrite the unrelated /b/x.txt, so that
    // branch uses a temporary file instead.
    if (!sameName && XpFileOperation::IsPathAvailable(intermediate, nullptr) &&
        !isSameFile(intermediate, source)) {
        // An unrelated file holds the source's name there: go through a fresh numbered file.
        const XpStringT<char> temp = XpFileOperation::CreateTempFile(dir, "", 8, "", ".tmp");
        // An empty name means no temporary file could be created.
        if (temp.IsEmpty()) {
            return XPERR_FS_FAILED;
        }
        // The source is only copied, even for a move, so it is removed only once the rename into
        // place has succeeded.
        xperr result = copyMoveFile(source, temp, false, nullptr);
        if (result == XPERR_OK) {
            result = XpFileOperation::RenameFile(cstr(temp), cstr(destination));
        }
        if (result != XPERR_OK) {
            XpFileOperation::removeFile(temp);
            return result;
        }
        return move ? XpFileOperation::removeFile(source) : XPERR_OK;
    }
    const XpPathList one{source};
    // The one-element batch places the file in dir under the source's own name.
    const xperr placed =
        move ? XpFileOperation::moveFiles(one, dir) : XpFileOperation::copyFiles(one, dir);
    // With the same name the file is already at its destination; any earlier failure is passed on
    // as it is.
    if (placed != XPERR_OK || sameName) {
        return placed;
    }
    // Both paths share a directory, so copyMoveFile takes its rename branch here.
    const xperr renamed = XpFileOperation::moveFileWithoutUI(intermediate, destination, nullptr);
    if (renamed != XPERR_OK) {
        // On failure a move returns the file to its source path, while a copy deletes the
        // intermediate.
        if (move) {
            XpFileOperation::moveFileWithoutUI(intermediate, source, nullptr);
        } else {
            XpFileOperation::removeFileWithoutUI(intermediate, true);
        }
    }
    return renamed;
}

// Reports progress; true when the observer asks to stop.
bool progressStops(IXpFileOpProgressObserver* observer, int64_t done, int64_t total) {
    if (observer == nullptr) {
        return false;
    }
    // A total of 0 counts as complete; for example, 65536 bytes done of 262144 gives 25.
    observer->percent = total > 0 ? static_cast<double>(done) * 100.0 / total : 100.0;
    // An OnProgress result of true is read as a request to stop.
    return observer->OnProgress(observer->percent);
}

}  // namespace

xperr XpFileOperation::copyFiles(XpPathList const& sources, XpStringT<char> const& dir) {
    return ::copyMoveFiles(sources, dir, false);
}

xperr XpFileOperation::moveFiles(XpPathList const& sources, XpStringT<char> const& dir) {
    return ::copyMoveFiles(sources, dir, true);
}

// Copying a list to a list is not provided; this overload always returns XPERR_NOT_SUPPORTED.
xperr XpFileOperation::copyMoveFiles(XpPathList const&, XpPathList const&, bool) {
    return XPERR_NOT_SUPPORTED;
}

xperr XpFileOperation::copyFileWithoutUI(XpStringT<char> const& source,
                                         XpStringT<char> const& destination,
                                         IXpFileOpProgressObserver* observer) {
    return copyMoveFile(source, destination, false, observer);
}

xperr XpFileOperation::moveFileWithoutUI(XpStringT<char> const& source,
                                         XpStringT<char> const& destination,
                                         IXpFileOpProgressObserver* observer) {
    return copyMoveFile(source, destination, true, observer);
}

xperr XpFileOperation::CopyFile(XpStringT<char> const& source, XpStringT<char> const& destination,
                                bool viaDirectory_, IXpFileOpProgressObserver* observer) {
    if (!viaDirectory_) {
        return copyFileWithoutUI(source, destination, observer);
    }
    return viaDirectory(source, destination, false);
}

xperr XpFileOperation::MoveFile(XpStringT<char> const& source, XpStringT<char> const& destination,
                                bool viaDirectory_, IXpFileOpProgressObserver* observer) {
    if (!viaDirectory_) {
        return moveFileWithoutUI(source, destination, observer);
    }
    return viaDirectory(source, destination, true);
}

xperr XpFileOperation::CopyFileSafely(XpStringT<char> const& source,
                                      XpStringT<char> const& destination, bool viaDirectory_,
                                      IXpFileOpProgressObserver* observer) {
    // The temporary file sits in the destination's directory, so the final MoveFile is a
    // same-directory rename.
    const XpStringT<char> temp =
        CreateTempFile(XpPathUtil::GetFileDir(destination), "", 8, "", ".tmp");
    if (temp.IsEmpty()) {
        return XPERR_FS_FAILED;
    }
    // The destination is reserved first. created == XPERR_OK marks that this call made it, and
    // only then is it removed after a failure. A file that already existed is left alone.
    const xperr created = CreateNewFile(destination);
    if (created != XPERR_OK && created != XPERR_FS_ALREADY_EXISTS) {
        removeFile(temp);
        return created;
    }
    xperr result = CopyFile(source, temp, viaDirectory_, observer);
    if (result == XPERR_OK) {
        result = MoveFile(temp, destination, false, nullptr);
    }
    if (result != XPERR_OK && created == XPERR_OK) {
        removeFile(destination);
    }
    // The temporary file still exists when the copy or the rename failed.
    if (IsPathAvailable(temp, nullptr)) {
        removeFile(temp);
    }
    return result;
}

xperr XpFileOperation::CopyFile(XpSharedPtr<XpAbstractFile> source,
                                XpStringT<char> const& destination,
                                IXpFileOpProgressObserver* observer) {
    XpAbstractFile* const from = source.get();
    if (from == nullptr) {
        return XPERR_FS_INVALID_ARGUMENT;
    }
    const XpStringT<char> sourcePath = from->GetIdentifier();
    // Opening the destination for writing would truncate the source itself.
    if (isSameFile(sourcePath, destination)) {
        return XPERR_FS_COPY_FAILED;
    }
    // An existing destination that cannot be opened is not ours to remove.
    XpFile to(destination);
    xperr result = to.Open(XpFile::ModeWrite, XpFile::ShareNone);
    if (result != XPERR_OK) {
        return result;
    }
    // A closed source is opened for the copy and closed again.
    const bool openedHere = from->GetCurrentPosition() < 0;
    if (openedHere) {
        result = from->Open(XpFile::ModeRead, XpFile::ShareNone);
    }
    std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char*>(std::malloc(kChunkSize)),
                                                       &std::free);
    // The buffer is checked only once the source opened; an earlier failure already keeps the loop
    // from running.
    if (result == XPERR_OK && buffer == nullptr) {
        result = XPERR_RESOURCE_UNAVAILABLE;
    }
    // total is used only to compute percentages in progressStops.
    const int64_t total = from->GetSize();
    if (result == XPERR_OK && observer != nullptr) {
        observer->sourcePath = sourcePath;
        observer->destinationPath = destination;
        // The flag is cleared, so a cancel left from an earlier use of the observer does not carry
        // over.
        observer->cancelRequested = false;
        observer->percent = 0.0;
        // The observer can stop the copy before any byte is written; the destination is then
        // removed at the end.
        if (observer->OnProgress(0.0)) {
            result = XPERR_FS_CANCELLED;
        }
    }
    int64_t done = 0;
    while (result == XPERR_OK) {
        int64_t n = 0;
        const xperr read = from->Read(buffer.get(), kChunkSize, &n);
        if (read != XPERR_OK && read != XPERR_FS_END_OF_FILE) {
            result = read;
            break;
        }
        // No bytes is the end whatever the read said: a source that shrank must not spin.
        if (n <= 0) {
            break;
        }
        result = to.Write(buffer.get(), n, nullptr);
        if (result != XPERR_OK) {
            break;
        }
        done += n;
        if (progressStops(observer, done, total)) {
            result = XPERR_FS_CANCELLED;
            break;
        }
        // A chunk shorter than 256 KiB marks the end. For a 300000-byte source the reads give
        // 262144 and then 37856, and the loop stops after the second write.
        if (n < kChunkSize) {
            break;
        }
    }
    // A source the caller had opened stays open, at the position where the copy left it.
    if (openedHere) {
        from->Close();
    }
    const xperr closed = to.Close();
    if (result == XPERR_OK) {
        // A close error is reported only when the copy had otherwise succeeded.
        result = closed;
    }
    if (result == XPERR_OK) {
        XpDateTime creation, modified;
        // If the source's times cannot be read, the copy counts as failed and the destination is
        // removed.
        result = from->GetDateTime(&creation, &modified, nullptr);
        if (result == XPERR_OK) {
            // Date-times cannot be carried over here; the copied bytes still stand.
            const xperr stamped = to.SetDateTime(&creation, &modified, nullptr);
            if (stamped != XPERR_FS_DATETIME_NOT_SETTABLE) {
                result = stamped;
            }
        }
    }
    if (result != XPERR_OK) {
        // Every failure path that got this far, cancellation included, deletes the partly or fully
        // written destination.
        removeFileWithoutUI(destination, false);
    }
    return result;
}

xperr XpFileOperation::CopyFile(XpSharedPtr<XpAbstractFile> source, XpStringT<char> const& dir,
                                bool rename, IXpFileOpProgressObserver* observer,
                                XpStringT<char>* outPath) {
    if (source.get() == nullptr) {
        return XPERR_FS_INVALID_ARGUMENT;
    }
    const XpStringT<char> identifier = source->GetIdentifier();
    XpStringT<char> path = XpPathUtil::Concatenate(dir, XpPathUtil::GetFileFullName(identifier));
    xperr result = CreateNewFile(path);
    // Without rename, a taken name ends the call with XPERR_FS_ALREADY_EXISTS. With rename, "
    // (2)", " (3)" and so on are placed between GetFileName and GetFileExt until CreateNewFile
    // succeeds or the counter reaches UINT_MAX.
    for (unsigned int n = 2; result == XPERR_FS_ALREADY_EXISTS && rename && n < UINT_MAX; ++n) {
        XpStringT<char> name = XpPathUtil::GetFileName(identifier);
        name.AppendFormat(" (%u)", n);
        name.Append(cstr(XpPathUtil::GetFileExt(identifier)));
        path = XpPathUtil::Concatenate(dir, name);
        result = CreateNewFile(path);
    }
    if (result != XPERR_OK) {
        return result;
    }
    // The file reserved by CreateNewFile is opened for writing and filled; if the copy fails, it
    // is removed.
    result = CopyFile(source, path, observer);
    if (result != XPERR_OK) {
        removeFile(path);
    } else if (outPath != nullptr) {
        *outPath = path;
    }
    return result;
}

xperr XpFileOperation::ConcatenateFiles(XpPathList const& sources,
                                        XpStringT<char> const& destination,
                                        IXpFileOpProgressObserver* observer) {
    // All sources are checked before the destination is opened, so a conflict changes nothing.
    for (XpStringT<char> const& source : sources) {
        // Truncating the destination would empty this source before it is read.
        if (isSameFile(source, destination)) {
            return XPERR_FS_COPY_FAILED;
        }
    }
    XpFile to(destination);
    xperr result = to.Open(XpFile::ModeWrite, XpFile::ShareNone);
    if (result != XPERR_OK) {
        return result;
    }
    std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char*>(std::malloc(kChunkSize)),
                                                       &std::free);
    if (buffer == nullptr) {
        to.Close();
        return XPERR_RESOURCE_UNAVAILABLE;
    }
    // The combined size of all sources, taken before any are read, serves as the progress
    // denominator.
    const int64_t total = getTotalSize(sources);
    if (observer != nullptr) {
        observer->destinationPath = destination;
        observer->totalCount = static_cast<int64_t>(sources.size());
    }
    int64_t done = 0;
    // The loop stops at the first failure; later sources are not read, and the destination keeps
    // what was already written.
    for (size_t i = 0; i < sources.size() && result == XPERR_OK; ++i) {
        XpFile from(sources[i]);
        result = from.Open(XpFile::ModeRead, XpFile::ShareNone);
        if (result != XPERR_OK) {
            break;
        }
        if (observer != nullptr) {
            observer->sourcePath = sources[i];
            // doneCount is the index of the current source, which is the number of sources already
            // finished.
            observer->doneCount = static_cast<int64_t>(i);
        }
        const int64_t size = from.GetSize();
        int64_t taken = 0;
        // The size recorded when the file was opened limits the loop; a source that shrinks ends
        // early through the break below.
        while (taken < size) {
            int64_t n = 0;
            const xperr read = from.Read(buffer.get(), kChunkSize, &n);
            if (read != XPERR_OK && read != XPERR_FS_END_OF_FILE) {
                result = read;
                break;
            }
            if (n > 0) {
                result = to.Write(buffer.get(), n, nullptr);
                if (result != XPERR_OK) {
                    break;
                }
                taken += n;
                done += n;
                if (progressStops(observer, done, total)) {
                    result = XPERR_FS_CANCELLED;
                    break;
                }
            }
            // The source ended early (it shrank while read): take what there was.
            if (read == XPERR_FS_END_OF_FILE || n <= 0) {
                break;
            }
        }
        from.Close();
    }
    buffer.reset();
    const xperr closed = to.Close();
    // As in CopyFile, a close error surfaces only when nothing failed earlier.
    return result == XPERR_OK ? closed : result;
}

int64_t XpFileOperation::getTotalSize(XpPathList const& paths) {
    int64_t total = 0;
    for (XpStringT<char> const& path : paths) {
        // Each path gets a fresh XpFile, so no stream is kept open.
        total += XpFile(path).GetSize();
    }
    return total;
}

xperr XpFileOperation::RemoveDir(XpStringT<char> const& path, bool recursive,
                                 IXpFileOpProgressObserver* observer) {
    if (!recursive) {
        if (observer == nullptr) {
            return removeDir(path);
        }
        observer->sourcePath = path;
        observer->doneCount = 0;
        observer->totalCount = 1;
        // RemoveDir ignores OnProgress's return value, so an observer cannot stop a removal;
        // progress is conveyed through doneCount and totalCount.
        observer->OnProgress(0.0);
        const xperr removed = removeDir(path);
        if (removed == XPERR_OK) {
            observer->doneCount = 1;
            observer->OnProgress(0.0);
        }
        return removed;
    }
    XpDir dir(path);
    // Only the outermost call sets totalCount: all entries plus one for the directory itself.
    // Nested calls see a nonzero total and keep counting against it.
    if (observer != nullptr && observer->totalCount == 0) {
        observer->doneCount = 0;
        observer->totalCount = dir.GetCountOfObjects(true) + 1;
    }
    xperr result =
        dir.StartEnum(XpAbstractDir::EnumFiles | XpAbstractDir::EnumDirs, XpStringT<char>(""));
    if (result != XPERR_OK) {
        return result;
    }
    // Links are handed out as files, so removing one never enters what it points to.
    for (XpSharedPtr<XpAbstractFSObj> entry = dir.EnumNext(); entry; entry = dir.EnumNext()) {
        const XpStringT<char> entryPath = entry->GetIdentifier();
        if (entry->IsDir()) {
            // The nested call shares the observer and advances doneCount for everything it
            // removes.
            result = RemoveDir(entryPath, true, observer);
        } else {
            if (observer != nullptr) {
                observer->sourcePath = entryPath;
                observer->OnProgress(0.0);
            }
            result = removeFileWithoutUI(entryPath, false);
            if (observer != nullptr) {
                // The file is counted before its result is checked, so a failed removal is still
                // counted just before the error is returned.
                observer->doneCount += 1;
            }
        }
        if (result != XPERR_OK) {
            // Ending the enumeration closes the directory stream before the error is returned.
            dir.FinishEnum();
            return result;
        }
    }
    // The stream must be closed before the now-empty directory itself is removed.
    dir.FinishEnum();
    if (observer != nullptr) {
        observer->sourcePath = path;
        observer->OnProgress(0.0);
    }
    result = removeDir(path);
    if (observer != nullptr) {
        observer->doneCount += 1;
    }
    return result;
}

xperr XpFileOperation::SetHidden(XpStringT<char> const& path, bool) {
    // The bool argument is ignored. Hiding means renaming to the same name with a leading dot, so
    // /d/a.txt becomes /d/.a.txt, and a name that already starts with a dot gains another.
    XpStringT<char> hiddenName(".");
    hiddenName.Append(cstr(XpPathUtil::GetFileFullName(path)));
    // Trace with viaDirectory true: the intermediate is the source itself, so the batch move skips
    // it as already in place, and the same-directory move to ".a.txt" becomes a rename.
    return MoveFile(path, XpPathUtil::Concatenate(XpPathUtil::GetFileDir(path), hiddenName), true,
                    nullptr);
}
