/*
 * Wraps a stdio stream opened on the path held in m_identifier, giving each open stream a 64 KiB
 * heap buffer and an optional exclusive flock. A path is set first, by a constructor or SetPath.
 * Open then picks an fopen mode from the mode bits, after which Read, Write, Seek, Flush and
 * GetCurrentPosition work on the stream. Close, also run by the destructor and by SetPath,
 * releases the stream and buffer together. m_mode from the last Open steers both the read/write
 * repositioning and getXpErr, which turns the current errno into an xperr.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "xp/XpFile.h"
#include "xp/XpFileOperation.h"
#include "xp/XpPathUtil.h"
#include "xp/XpStatTimes.h"

namespace {

constexpr size_t kStreamBufferSize = 65536;

}  // namespace

// The other constructors delegate here, so the stream and buffer start null and the CPU byte order
// is checked before any endian or path is set.
XpFile::XpFile() : m_stream(nullptr), m_buffer(nullptr), m_mode(0) {
    CheckMyCPUEndian();
}

XpFile::XpFile(int endian) : XpFile() {
    SetFileEndian(endian);
}

XpFile::XpFile(XpStringT<char> const& path) : XpFile() {
    SetIdentifier(path);
}

XpFile::XpFile(XpStringT<char> const& path, int endian) : XpFile() {
    SetIdentifier(path);
    SetFileEndian(endian);
}

XpFile::~XpFile() {
    Close();
}

// SplitPath drops the extension, so /a/b.txt gives b.
XpStringT<char> XpFile::GetVisibleName() const {
    return XpPathUtil::GetFileName(m_identifier);
}

int64_t XpFile::GetSize() const {
    // With a stream open, the size is measured by seeking to the end and back to the old position.
    // Without one, stat is used, and -1 means stat failed.
    if (m_stream != nullptr) {
        const off_t here = ftello(m_stream);
        fseeko(m_stream, 0, SEEK_END);
        const off_t end = ftello(m_stream);
        fseeko(m_stream, here, SEEK_SET);
        return end;
    }
    struct stat st {};
    if (::stat(static_cast<char const*>(m_identifier), &st) != 0) {
        return -1;
    }
    return st.st_size;
}

xperr XpFile::GetDateTime(XpDateTime* creation, XpDateTime* lastModified,
                          XpDateTime* lastAccess) const {
    return xpStatDateTimes(m_identifier, creation, lastModified, lastAccess);
}

bool XpFile::IsReadOnly() const {
    return XpFileOperation::IsReadOnly(m_identifier);
}

bool XpFile::IsHidden() const {
    return XpFileOperation::IsHidden(m_identifier);
}

xperr XpFile::Open(int mode, int share) {
    // A second Open without Close is refused, and the first stream stays in place.
    if (m_stream != nullptr) {
        return XPERR_FS_ALREADY_OPEN;
    }
    m_mode = mode;
    char streamMode[4] = {0, 0, 0, 0};
    // Read-write needs both bits. Touch creates the file first because r+ fails on a missing file,
    // and existing content is kept.
    if ((mode & ModeReadWrite) == ModeReadWrite) {
        const xperr touched = Touch(m_identifier);
        if (touched != XPERR_OK) {
            return touched;
        }
        streamMode[0] = 'r';
        streamMode[1] = '+';
    } else if (mode & ModeRead) {
        streamMode[0] = 'r';
    } else if (mode & ModeWrite) {
        streamMode[0] = 'w';
    } else {
        return XPERR_FS_INVALID_ARGUMENT;
    }
    if ((mode & ModeText) == 0) {
        // Binary mode adds b after the mode letters: r becomes rb, r+ becomes r+b, and w becomes
        // wb.
        streamMode[streamMode[1] == '\0' ? 1 : 2] = 'b';
    }
    m_stream = std::fopen(static_cast<char const*>(m_identifier), streamMode);
    if (m_stream == nullptr) {
        const xperr err = getXpErr(mode);
        // A generic errno result is narrowed to an open failure.
        return err == XPERR_FS_FAILED ? XPERR_FS_OPEN_FAILED : err;
    }
    // Any leftover buffer belongs to no stream at this point. setvbuf must come before the first
    // read or write; if it refuses, the block is released and stdio's own buffering is used.
    std::free(m_buffer);
    m_buffer = static_cast<char*>(std::malloc(kStreamBufferSize));
    if (m_buffer != nullptr && setvbuf(m_stream, m_buffer, _IOFBF, kStreamBufferSize) != 0) {
        std::free(m_buffer);
        m_buffer = nullptr;
    }
    if (share == ShareExclusive) {
        // The advisory lock lasts until fclose closes the descriptor.
        flock(fileno(m_stream), LOCK_EX);
    }
    return XPERR_OK;
}

xperr XpFile::Open(XpStringT<char> const& path, int mode, int share) {
    SetPath(path);
    return Open(mode, share);
}

xperr XpFile::Close() {
    // Closing an unopened file still frees any buffer and reports XPERR_FS_NOT_OPEN, so the
    // destructor's call is harmless.
    if (m_stream == nullptr) {
        std::free(m_buffer);
        m_buffer = nullptr;
        return XPERR_FS_NOT_OPEN;
    }
    // errno is saved right after fclose and restored before getXpErr, so the translation sees the
    // close failure and not anything left by the frees below.
    const int closed = std::fclose(m_stream);
    const int closeErrno = errno;
    m_stream = nullptr;
    // The buffer is freed only after fclose, because the stream uses it until then. Both are
    // cleared even when fclose fails.
    std::free(m_buffer);
    m_buffer = nullptr;
    if (closed == EOF) {
        errno = closeErrno;
        return getXpErr(m_mode);
    }
    return closed == 0 ? XPERR_OK : XPERR_FS_FAILED;
}

xperr XpFile::Read(void* buffer, int64_t size, int64_t* count) {
    if (buffer == nullptr || size <= 0) {
        return XPERR_FS_INVALID_ARGUMENT;
    }
    if (m_stream == nullptr) {
        return XPERR_FS_NOT_OPEN_OR_WRONG_KIND;
    }
    // On an update stream, C requires a positioning call between writing and reading; a zero seek
    // from the current position satisfies this.
    if ((m_mode & ModeReadWrite) == ModeReadWrite) {
        fseeko(m_stream, 0, SEEK_CUR);
    }
    const size_t n = std::fread(buffer, 1, static_cast<size_t>(size), m_stream);
    xperr result = XPERR_OK;
    // A short read is classed as end of file, a stream error, or a plain read failure. The flags
    // are then cleared so the next call starts clean, and count still gets the bytes that did
    // arrive. For example, asking for 100 bytes with 40 left gives count 40 and
    // XPERR_FS_END_OF_FILE.
    if (n != static_cast<size_t>(size)) {
        if (std::feof(m_stream)) {
            result = XPERR_FS_END_OF_FILE;
        } else if (std::ferror(m_stream)) {
            result = getXpErr(m_mode);
            if (result == XPERR_FS_FAILED) {
                result = XPERR_FS_READ_FAILED;
            }
        } else {
            result = XPERR_FS_READ_FAILED;
        }
        std::clearerr(m_stream);
    }
    if (count != nullptr) {
        *count = static_cast<int64_t>(n);
    }
    return result;
}

xperr XpFile::Write(void const* data, int64_t size, int64_t* count) {
    if (data == nullptr || size <= 0) {
        return XPERR_FS_INVALID_ARGUMENT;
    }
    if (m_stream == nullptr) {
        return XPERR_FS_NOT_OPEN_OR_WRONG_KIND;
    }
    // The same repositioning rule as in Read, here for reading and then writing.
    if ((m_mode & ModeReadWrite) == ModeReadWrite) {
        fseeko(m_stream, 0, SEEK_CUR);
    }
    const size_t n = std::fwrite(data, 1, static_cast<size_t>(size), m_stream);
    xperr result = XPERR_OK;
    if (n != static_cast<size_t>(size)) {
        // A short write without the error flag stays XPERR_FS_WRITE_FAILED.
        result = XPERR_FS_WRITE_FAILED;
        if (std::ferror(m_stream)) {
            result = getXpErr(m_mode);
            if (result == XPERR_FS_FAILED) {
                result = XPERR_FS_WRITE_FAILED;
            }
            std::clearerr(m_stream);
        }
    }
    if (count != nullptr) {
        *count = static_cast<int64_t>(n);
    }
    return result;
}

xperr XpFile::Flush() {
    if (m_stream == nullptr) {
        return XPERR_FS_NOT_OPEN_OR_WRONG_KIND;
    }
    if (std::fflush(m_stream) != 0) {
        return getXpErr(m_mode);
    }
    return XPERR_OK;
}

xperr XpFile::Seek(int64_t offset, int seekmode) {
    if (m_stream == nullptr) {
        return XPERR_FS_NOT_OPEN_OR_WRONG_KIND;
    }
    // offset and seekmode go to fseeko unchanged, so seekmode takes the SEEK_SET, SEEK_CUR or
    // SEEK_END values.
    if (fseeko(m_stream, static_cast<off_t>(offset), seekmode) != 0) {
        return getXpErr(m_mode);
    }
    return XPERR_OK;
}

int64_t XpFile::GetCurrentPosition() const {
    return m_stream != nullptr ? static_cast<int64_t>(ftello(m_stream)) : -1;
}

xperr XpFile::SetSize(int64_t) {
    return XPERR_OK;
}

xperr XpFile::SetPath(XpStringT<char> const& path) {
    // Closing first keeps an open stream from belonging to a path other than m_identifier.
    Close();
    SetIdentifier(path);
    return XPERR_OK;
}

XpStringT<char> XpFile::GetPath() const {
    return m_identifier;
}

xperr XpFile::Touch(XpStringT<char> const& path) {
    // O_CREAT without O_TRUNC creates a missing file but leaves an existing one unchanged.
    const int fd = ::open(static_cast<char const*>(path), O_RDWR | O_CREAT, 0666);
    if (fd < 0) {
        return getXpErr(ModeReadWrite);
    }
    ::close(fd);
    return XPERR_OK;
}

xperr XpFile::getXpErr(int mode) {
    switch (errno) {
        case ENOENT:
            // ENOENT means a missing file only for a pure read; for modes with the write bit it is
            // reported as a write failure.
            return (mode & ModeReadWrite) == ModeRead ? XPERR_FS_NOT_FOUND : XPERR_FS_WRITE_FAILED;
        case EBADF:
        case EACCES:
        case EROFS:
            return XPERR_FS_ACCESS_DENIED;
        case EEXIST:
            return XPERR_FS_ALREADY_EXISTS;
        case ENOTDIR:
        case EISDIR:
        case ENAMETOOLONG:
            return XPERR_FS_NOT_OPEN_OR_WRONG_KIND;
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
