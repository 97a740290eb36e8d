// Files over POSIX descriptors; writes are collected in a buffer so that the many small writes of
// the trace and dump files cost few system calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "streamrecv_pf/error_text.h"
#include "streamrecv_pf/streamrecv_pf.h"

using tamor::pf::fail;
using tamor::pf::systemErrorText;

namespace {

// A write that would push pending past 64 KiB flushes first; a write of 64 KiB or more then goes
// straight to the descriptor.
constexpr size_t kWriteBufferSize = 64 * 1024;

}  // namespace

// fd is -1 while the file is closed or was never opened; pending fills only when writable is true.
struct pf_file {
    tamor::pf::ErrorText error;
    int fd = -1;
    bool writable = false;
    std::vector<uint8_t> pending;  // written but not yet handed to the descriptor
};

namespace {

int32_t openFile(const char* dir, const char* name, bool write, pf_file** out) {
    if (out == nullptr) {
        return fail<pf_file>(nullptr, PF_FILE_INVALID_ARGUMENT, "pf_file_open: out is null");
    }
    *out = nullptr;
    pf_file* file = new (std::nothrow) pf_file;
    if (file == nullptr) {
        return fail<pf_file>(nullptr, PF_FILE_SYSTEM_FAILURE, "pf_file_open: out of memory");
    }
    *out = file;
    // *out already holds the handle, so even a failed open returns one that carries the error text
    // and must be passed to pf_file_destroy.
    if (name == nullptr) {
        return fail(file, PF_FILE_INVALID_ARGUMENT, "pf_file_open: name is null");
    }
    // With no directory the name is used as given. A dir of "out" and a name of "a.bin" give
    // "out/a.bin".
    std::string path = dir != nullptr ? std::string(dir) + "/" + name : std::string(name);
    // Writing truncates an existing file; a new file gets mode 0644, less the umask.
    int flags = write ? O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC : O_RDONLY | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        // errno is saved at once, before building the message can change it.
        int err = errno;
        return fail(file, err == ENOENT ? PF_FILE_NO_SUCH_FILE : PF_FILE_SYSTEM_FAILURE,
                    systemErrorText("open", err) + " (" + path + ")");
    }
    file->fd = fd;
    file->writable = write;
    return 0;
}

int32_t checkOpen(pf_file* file) {
    if (file == nullptr) {
        return fail<pf_file>(nullptr, PF_FILE_INVALID_ARGUMENT, "pf_file: handle is null");
    }
    if (file->fd < 0) {
        return fail(file, PF_FILE_CLOSED, "pf_file: file is closed");
    }
    return 0;
}

// Loops because write may take fewer bytes than asked. An interrupted call is retried; any other
// error stops, and part of the bytes may already be written.
int32_t writeAll(pf_file* file, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        ssize_t n = ::write(file->fd, bytes, count);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(file, PF_FILE_SYSTEM_FAILURE, systemErrorText("write", errno));
        }
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return 0;
}

// pending is cleared even when the write fails, so unsent bytes are dropped and not tried again on
// the next flush.
int32_t flushPending(pf_file* file) {
    int32_t r = writeAll(file, file->pending.data(), file->pending.size());
    file->pending.clear();
    return r;
}

}  // namespace

extern "C" {

// Starts with 256 bytes and doubles while getcwd reports ERANGE, stopping at 1 MiB. Any other
// error returns null.
PF_API const char* pf_get_current_directory(void) {
    std::vector<char> buf(256);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE || buf.size() >= 1 << 20) {
            return nullptr;
        }
        buf.resize(buf.size() * 2);
    }
    return tamor::pf::threadText(buf.data());
}

PF_API int32_t pf_file_open_read(const char* dir_or_null, const char* name, pf_file** out) {
    return openFile(dir_or_null, name, false, out);
}

PF_API int32_t pf_file_open_write(const char* dir_or_null, const char* name, pf_file** out) {
    return openFile(dir_or_null, name, true, out);
}

// Returns the number of bytes read, which is less than count only at end of file (0 when already
// there). Interrupted reads are retried.
PF_API int32_t pf_file_read(pf_file* file, void* buf, int32_t count) {
    if (int32_t r = checkOpen(file); r != 0) {
        return r;
    }
    if (buf == nullptr || count < 0) {
        return fail(file, PF_FILE_INVALID_ARGUMENT,
                    "pf_file_read: buffer is null or count negative");
    }
    if (file->writable) {
        return fail(file, PF_FILE_WRONG_MODE, "pf_file_read: file is open for writing");
    }
    auto* bytes = static_cast<uint8_t*>(buf);
    int32_t total = 0;
    while (total < count) {
        ssize_t n = ::read(file->fd, bytes + total, static_cast<size_t>(count - total));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(file, PF_FILE_SYSTEM_FAILURE, systemErrorText("read", errno));
        }
        if (n == 0) {
            break;
        }
        total += static_cast<int32_t>(n);
    }
    return total;
}

// With 60 KiB pending, an 8 KiB write flushes the 60 KiB and then buffers the 8 KiB, while a 100
// KiB write flushes and goes straight out. A count of 0 accepts a null buffer.
PF_API int32_t pf_file_write(pf_file* file, const void* buf, int32_t count) {
    if (int32_t r = checkOpen(file); r != 0) {
        return r;
    }
    if ((buf == nullptr && count > 0) || count < 0) {
        return fail(file, PF_FILE_INVALID_ARGUMENT,
                    "pf_file_write: buffer is null or count negative");
    }
    if (!file->writable) {
        return fail(file, PF_FILE_WRONG_MODE, "pf_file_write: file is open for reading");
    }
    const auto* bytes = static_cast<const uint8_t*>(buf);
    auto n = static_cast<size_t>(count);
    if (file->pending.size() + n > kWriteBufferSize) {
        if (int32_t r = flushPending(file); r != 0) {
            return r;
        }
        if (n >= kWriteBufferSize) {
            return writeAll(file, bytes, n);
        }
    }
    // insert can throw bad_alloc, which is caught here and returned as a code.
    try {
        file->pending.insert(file->pending.end(), bytes, bytes + n);
    } catch (const std::bad_alloc&) {
        return fail(file, PF_FILE_SYSTEM_FAILURE, "pf_file_write: out of memory");
    }
    return 0;
}

// Adds the unflushed bytes so that a writer sees the size the file will have after a flush. A
// failure comes back as a negative code in the 64-bit result.
PF_API int64_t pf_file_get_size(pf_file* file) {
    if (int32_t r = checkOpen(file); r != 0) {
        return r;
    }
    struct stat st {};
    if (::fstat(file->fd, &st) != 0) {
        return fail(file, PF_FILE_SYSTEM_FAILURE, systemErrorText("fstat", errno));
    }
    return static_cast<int64_t>(st.st_size) + static_cast<int64_t>(file->pending.size());
}

PF_API int32_t pf_file_flush(pf_file* file) {
    if (int32_t r = checkOpen(file); r != 0) {
        return r;
    }
    return flushPending(file);
}

// Closes even when the flush failed, keeping the first failure's code. fd becomes -1 in every
// case, so a second close returns PF_FILE_CLOSED.
PF_API int32_t pf_file_close(pf_file* file) {
    if (int32_t r = checkOpen(file); r != 0) {
        return r;
    }
    int32_t r = flushPending(file);
    if (::close(file->fd) != 0 && r == 0) {
        r = fail(file, PF_FILE_SYSTEM_FAILURE, systemErrorText("close", errno));
    }
    file->fd = -1;
    return r;
}

// Closes an open file first, ignoring its result, then frees the handle; null is accepted.
PF_API int32_t pf_file_destroy(pf_file* file) {
    if (file != nullptr && file->fd >= 0) {
        pf_file_close(file);
    }
    delete file;
    return 0;
}

PF_API const char* pf_file_get_last_error_msg(pf_file* file_or_null) {
    return file_or_null != nullptr ? file_or_null->error.get() : tamor::pf::threadError();
}

}  // extern "C"
