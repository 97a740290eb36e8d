/*
 * Implements the path tests and single-path changes on POSIX calls (stat, open, unlink, rmdir,
 * mkdir, chmod, rename). Each call's errno is turned into an xperr by a translator chosen for that
 * call. The tests build on one another: IsFileAvailable and IsDirAvailable read stat through
 * IsPathAvailable, and the writability tests go further by really opening or creating files.
 * CreateNewFile's exclusive create is the step that IsDirWritable and CreateTempFile repeat over
 * numbered names, and only an already existing name makes them try the next number.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "xp/XpFile.h"
#include "xp/XpFileOperation.h"
#include "xp/XpPathUtil.h"

namespace {

// Uses XpStringT's conversion to a C string so the text can be passed to POSIX and stdio calls.
char const* cstr(XpStringT<char> const& s) {
    return static_cast<char const*>(s);
}

// Each system call has its own errno translation.
xperr createErr(int err) {
    // Maps errno from open with O_CREAT|O_EXCL. EEXIST becomes XPERR_FS_ALREADY_EXISTS, which
    // CreateTempFile and IsDirWritable read as a taken name.
    switch (err) {
        case EACCES:
            return XPERR_FS_ACCESS_DENIED;
        case EEXIST:
            return XPERR_FS_ALREADY_EXISTS;
        case EINVAL:
            return XPERR_FS_INVALID_ARGUMENT;
        case EMFILE:
            return XPERR_FS_TOO_MANY_OPEN_FILES;
        case ENOSPC:
            return XPERR_FS_NO_SPACE;
        default:
            return XPERR_FS_FAILED;
    }
}

xperr chmodErr(int err) {
    switch (err) {
        case EPERM:
        case EACCES:
            return XPERR_FS_ACCESS_DENIED;
        case ENOENT:
            return XPERR_FS_NOT_FOUND;
        default:
            return XPERR_FS_FAILED;
    }
}

xperr renameErr(int err) {
    switch (err) {
        case EPERM:
        case EACCES:
            return XPERR_FS_ACCESS_DENIED;
        case ENOENT:
            return XPERR_FS_NOT_FOUND;
        default:
            return XPERR_FS_RENAME_FAILED;
    }
}

xperr unlinkErr(int err) {
    // Only a missing path gets its own code; every other unlink failure is a generic remove
    // failure.
    return err == ENOENT ? XPERR_FS_NOT_FOUND : XPERR_FS_REMOVE_FAILED;
}

xperr rmdirErr(int err) {
    // ENOTEMPTY has its own code, so callers can tell a non-empty directory from other rmdir
    // failures.
    switch (err) {
        case EACCES:
        case EROFS:
            return XPERR_FS_ACCESS_DENIED;
        case ENOTEMPTY:
            return XPERR_FS_DIR_NOT_EMPTY;
        default:
            return XPERR_FS_REMOVE_FAILED;
    }
}

// The last number CreateTempFile tries. It fits in a signed int, so the static_cast<int> passed to
// %d stays non-negative.
constexpr unsigned int kLastTempNumber = 2147483646;
// The last probe number IsDirWritable tries. Stopping here means ++i never wraps back to 0.
constexpr unsigned int kLastProbeNumber = 0xFFFFFFFE;

}  // namespace

IXpFileOpProgressObserver::~IXpFileOpProgressObserver() = default;

void IXpFileOpProgressObserver::Reserved() {}

// ---- Tests ----

bool XpFileOperation::IsPathAvailable(XpStringT<char> const& path, bool* isDir) {
    struct stat st {};
    // Any stat failure, whether a missing path or denied search, counts as unavailable.
    if (::stat(cstr(path), &st) != 0) {
        return false;
    }
    // isDir may be null when only existence matters.
    if (isDir != nullptr) {
        *isDir = S_ISDIR(st.st_mode);
    }
    return true;
}

bool XpFileOperation::IsFileAvailable(XpStringT<char> const& path) {
    bool isDir = false;
    return IsPathAvailable(path, &isDir) && !isDir;
}

bool XpFileOperation::IsFileAvailableNoExt(XpStringT<char> const& path) {
    XpStringT<char> name;
    // GetFileName drops the extension, so /d/report.txt is tested as /d/report.*.
    name.Format("%s.*", cstr(XpPathUtil::GetFileName(path)));
    return IsFileAvailable(XpPathUtil::Concatenate(XpPathUtil::GetFileDir(path), name));
}

bool XpFileOperation::IsDirAvailable(XpStringT<char> const& path) {
    XpStringT<char> dir(cstr(path));
    // The root path is kept whole, since cutting the "/" of "/" would leave an empty path. Any
    // other trailing "/" is cut before stat.
    if (dir != XpPathUtil::GetRootPath(path)) {
        XpPathUtil::CutTailPathDelimiter(dir);
    }
    bool isDir = false;
    return IsPathAvailable(dir, &isDir) && isDir;
}

bool XpFileOperation::IsHidden(XpStringT<char> const& path) {
    const XpStringT<char> name = XpPathUtil::GetFileFullName(path);
    // GetFileFullName ignores trailing separators, so /d/.cfg/ counts as hidden.
    return name.Length() > 0 && cstr(name)[0] == '.';
}

bool XpFileOperation::IsReadOnly(XpStringT<char> const& path) {
    struct stat st {};
    // A failed stat or a world-writable mode gives false at once. For example, 0644 owned by the
    // caller is owner-writable and gives false; 0444 gives true through S_IROTH; 0600 owned by
    // another user gives false because no class readable by this user applies.
    if (::stat(cstr(path), &st) != 0 || (st.st_mode & S_IWOTH)) {
        return false;
    }
    const bool ownGroup = st.st_gid == getgid();
    const bool owner = st.st_uid == getuid();
    if (ownGroup && (st.st_mode & S_IWGRP)) {
        return false;
    }
    if (owner && (st.st_mode & S_IWUSR)) {
        return false;
    }
    // A file counts as read-only only if some class that applies to this user may read it.
    if (st.st_mode & S_IROTH) {
        return true;
    }
    if (ownGroup && (st.st_mode & S_IRGRP)) {
        return true;
    }
    return owner && (st.st_mode & S_IRUSR);
}

bool XpFileOperation::IsProtected(XpStringT<char> const& path) {
    return IsReadOnly(path);
}

bool XpFileOperation::IsFileReadable(XpStringT<char> const& path) {
    if (!IsFileAvailable(path)) {
        return false;
    }
    // Existence as a non-directory is checked first; the fopen then confirms that this process can
    // actually read the file.
    FILE* f = std::fopen(cstr(path), "rb");
    if (f == nullptr) {
        return false;
    }
    std::fclose(f);
    return true;
}

bool XpFileOperation::IsEnableReadWrite(XpStringT<char> const& path) {
    // Files read-only by mode bits are rejected before the open. ModeReadWrite makes XpFile::Open
    // touch the file and open it with r+, and ShareNone takes no lock.
    if (!IsFileAvailable(path) || IsReadOnly(path)) {
        return false;
    }
    XpFile file(path);
    if (file.Open(XpFile::ModeReadWrite, XpFile::ShareNone) != XPERR_OK) {
        return false;
    }
    return file.Close() == XPERR_OK;
}

bool XpFileOperation::IsFileCanModify(XpStringT<char> const& path) {
    if (IsFileAvailable(path)) {
        // Append mode opens for writing without truncating, so the probe leaves the content
        // unchanged.
        FILE* f = std::fopen(cstr(path), "ab");
        if (f == nullptr) {
            return false;
        }
        std::fclose(f);
        return true;
    }
    // A path that does not exist yet counts as modifiable when its directory can take a new file.
    return IsDirWritable(XpPathUtil::GetFileDir(path));
}

bool XpFileOperation::IsDirWritable(XpStringT<char> const& dir) {
    if (!IsDirAvailable(dir)) {
        return false;
    }
    for (unsigned int i = 0;; ++i) {
        XpStringT<char> name;
        // Probe names are hidden hex counters; for example, i = 10 gives .0000000a.tmp.
        name.Format(".%08x.tmp", i);
        const XpStringT<char> probe = XpPathUtil::Concatenate(dir, name);
        const xperr created = CreateNewFile(probe);
        // A freshly created probe is tested and then removed. The answer comes from the read-write
        // test, not from the create.
        if (created == XPERR_OK) {
            const bool writable = IsEnableReadWrite(probe);
            removeFile(probe);
            return writable;
        }
        if (created != XPERR_FS_ALREADY_EXISTS) {
            return false;
        }
        // An existing probe with this name still proves writability if it opens read-write;
        // otherwise the next number is tried.
        if (IsEnableReadWrite(probe)) {
            return true;
        }
        if (i == kLastProbeNumber) {
            return false;
        }
    }
}

// ---- Single-path changes ----

xperr XpFileOperation::RenameFile(char const* from, char const* to) {
    if (from == nullptr || to == nullptr) {
        return XPERR_FS_INVALID_ARGUMENT;
    }
    // ::rename replaces an existing destination file, so the target is not checked first.
    return ::rename(from, to) == 0 ? XPERR_OK : renameErr(errno);
}

xperr XpFileOperation::removeFile(XpStringT<char> const& path) {
    return ::unlink(cstr(path)) == 0 ? XPERR_OK : unlinkErr(errno);
}

xperr XpFileOperation::removeFileToRecycleBin(XpStringT<char> const&) {
    return XPERR_NOT_SUPPORTED;
}

xperr XpFileOperation::removeFileWithoutUI(XpStringT<char> const& path, bool toRecycleBin) {
    return toRecycleBin ? removeFileToRecycleBin(path) : removeFile(path);
}

// Removal stops at the first failure and returns it; files earlier in the list stay removed.
xperr XpFileOperation::removeFiles(XpPathList const& paths, bool toRecycleBin) {
    if (toRecycleBin) {
        return XPERR_NOT_SUPPORTED;
    }
    for (XpStringT<char> const& path : paths) {
        const xperr result = removeFileWithoutUI(path, false);
        if (result != XPERR_OK) {
            return result;
        }
    }
    return XPERR_OK;
}

xperr XpFileOperation::removeDir(XpStringT<char> const& path) {
    return ::rmdir(cstr(path)) == 0 ? XPERR_OK : rmdirErr(errno);
}

xperr XpFileOperation::SetReadOnly(XpStringT<char> const& path, bool) {
    return ::chmod(cstr(path), 0444) == 0 ? XPERR_OK : chmodErr(errno);
}

xperr XpFileOperation::MakeDir(XpStringT<char> const& path) {
    // New directories get mode 0755, reduced by the process umask.
    if (::mkdir(cstr(path), 0755) == 0) {
        return XPERR_OK;
    }
    switch (errno) {
        case ENOENT:
            return XPERR_FS_DIR_NOT_FOUND;
        case EACCES:
        case EROFS:
            return XPERR_FS_ACCESS_DENIED;
        case EEXIST:
            return XPERR_FS_ALREADY_EXISTS;
        default:
            // For other errors the parent decides: if the parent exists, the path itself is
            // blamed; otherwise the missing parent is.
            return IsDirAvailable(XpPathUtil::GetFileDir(path)) ? XPERR_FS_INVALID_PATH
                                                                : XPERR_FS_DIR_NOT_FOUND;
    }
}

xperr XpFileOperation::MakeDirRecursively(XpStringT<char> const& path) {
    char const* text = cstr(path);
    // Only absolute paths are accepted. An empty path also fails here, since its first character
    // is the terminator.
    if (text[0] != '/') {
        return XPERR_FS_INVALID_PATH;
    }
    // Each prefix that ends just before a "/" is made in turn, starting at index 1 so the root is
    // skipped. For /a/b/c this makes /a, then /a/b, then the full path below. Levels that already
    // exist are accepted along the way.
    for (int p = 1; p < path.Length(); ++p) {
        if (text[p] != '/') {
            continue;
        }
        const xperr result = MakeDir(path.Left(p));
        if (result != XPERR_OK && result != XPERR_FS_ALREADY_EXISTS) {
            return result;
        }
    }
    // The full path is made here, and any XPERR_FS_ALREADY_EXISTS is passed back to the caller.
    return MakeDir(path);
}

xperr XpFileOperation::CreateNewFile(XpStringT<char> const& path) {
    // O_EXCL makes creation fail with EEXIST instead of opening an existing file, which lets
    // callers recognise a taken name.
    const int fd = ::open(cstr(path), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
        return createErr(errno);
    }
    ::close(fd);
    return XPERR_OK;
}

XpStringT<char> XpFileOperation::CreateTempFile(XpStringT<char> const& dir, char const* prefix,
                                                unsigned int digits, char const* middle,
                                                char const* suffix) {
    if (digits == 0) {
        // Zero digits is refused, because the number is the only part that changes between tries.
        return XpStringT<char>("");
    }
    XpStringT<char> nameFormat;
    // The %% escapes keep the other conversions for the second Format. For example, digits = 4
    // yields %s%04d%s%s, so prefix tmp, middle _ and suffix .dat give tmp0000_.dat, then
    // tmp0001_.dat.
    nameFormat.Format("%%s%%0%ud%%s%%s", digits);
    for (unsigned int i = 0; i <= kLastTempNumber; ++i) {
        XpStringT<char> name;
        name.Format(cstr(nameFormat), prefix != nullptr ? prefix : "", static_cast<int>(i),
                    middle != nullptr ? middle : "", suffix != nullptr ? suffix : "");
        const XpStringT<char> path = XpPathUtil::Concatenate(dir, name);
        const xperr created = CreateNewFile(path);
        if (created == XPERR_OK) {
            // The created file is confirmed as a regular file before its path is returned.
            return IsFileAvailable(path) ? path : XpStringT<char>("");
        }
        // Only a taken name is worth another number; any other failure repeats for every one.
        if (created != XPERR_FS_ALREADY_EXISTS) {
            break;
        }
    }
    return XpStringT<char>("");
}
