/*
 * Implements the scripted platform as one process-wide FakePlatform plus two function tables, one
 * for files and one for UDP sockets, built once on first use. Most table entries append a call
 * name to calls and answer from fields a test set beforehand, so a test scripts answers first,
 * then checks calls and the captured arguments. Opening or creating always writes a handle to the
 * out-parameter. Reads copy from content at readPos and advance it, and writes append to written.
 * All state lives in the singleton, which tests clear with reset().
 */
#include "tests/pf_wrappers/fake_platform.h"

#include <algorithm>
#include <cstring>

namespace tamor::test {

namespace {

// Distinct non-null handles; the fake never dereferences them.
pf_file* fileHandle() {
    return reinterpret_cast<pf_file*>(0x1000);
}
// Handed out when openCode is nonzero, so the destroy entry can record a failed open's handle as
// destroyError.
pf_file* errorFileHandle() {
    return reinterpret_cast<pf_file*>(0x2000);
}
pf_udp_socket* socketHandle() {
    return reinterpret_cast<pf_udp_socket*>(0x3000);
}

// The lambdas below capture nothing, so they reach the script only through this singleton.
FakePlatform& fp() {
    return FakePlatform::get();
}

// Records a null argument as the text <null>, so a test can tell an absent directory from an empty
// one.
std::string textOr(const char* t) {
    return t != nullptr ? t : "<null>";
}

// Shared by both open entries: it records the arguments, writes a handle even on failure, and
// returns openCode, so a nonzero code models an open that failed yet left a handle to destroy.
int32_t open(const char* dir, const char* name, pf_file** out, bool write) {
    fp().calls.push_back(write ? "openWrite" : "openRead");
    fp().openedDir = textOr(dir);
    fp().openedName = textOr(name);
    fp().openedForWrite = write;
    *out = fp().openCode == 0 ? fileHandle() : errorFileHandle();
    return fp().openCode;
}

}  // namespace

FakePlatform& FakePlatform::get() {
    // Built on the first call and shared by every test in the process, which is why each SetUp
    // calls reset().
    static FakePlatform p;
    return p;
}

// Counts only exact matches, so socket entries such as "receive 1500" count only with their
// argument text.
int FakePlatform::count(const std::string& call) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

const PfFileApi& fakeFileApi() {
    static const PfFileApi api = {
        [](const char* d, const char* n, pf_file** o) { return open(d, n, o, false); },
        [](const char* d, const char* n, pf_file** o) { return open(d, n, o, true); },
        [](pf_file*, void* buf, int32_t count) -> int32_t {
            fp().calls.push_back("read");
            // A nonzero readCode is returned before any copy, leaving readPos unchanged.
            if (fp().readCode != 0) {
                return fp().readCode;
            }
            // Copies at most what remains: with 2 bytes of content and count 4, n is 2, and at the
            // end n is 0.
            const std::size_t n = std::min<std::size_t>(count, fp().content.size() - fp().readPos);
            std::memcpy(buf, fp().content.data() + fp().readPos, n);
            fp().readPos += n;
            return static_cast<int32_t>(n);
        },
        [](pf_file*, const void* buf, int32_t count) -> int32_t {
            fp().calls.push_back("write");
            const auto* p = static_cast<const uint8_t*>(buf);
            fp().written.insert(fp().written.end(), p, p + count);
            // Every write takes all count bytes and reports success.
            return 0;
        },
        [](pf_file*) -> int64_t {
            fp().calls.push_back("getSize");
            return fp().size;
        },
        [](pf_file*) {
            fp().calls.push_back("flush");
            return fp().flushCode;
        },
        [](pf_file*) {
            fp().calls.push_back("close");
            return fp().closeCode;
        },
        [](pf_file* f) -> int32_t {
            fp().calls.push_back(f == errorFileHandle() ? "destroyError" : "destroy");
            return 0;
        },
        [](pf_file*) { return fp().message; },
        [] { return fp().currentDirectory; },
    };
    return api;
}

const PfSocketApi& fakeSocketApi() {
    static const PfSocketApi api = {
        [](int32_t port, const char* bind, pf_udp_socket** out) {
            fp().calls.push_back("createUnicast");
            fp().createdPort = port;
            fp().createdBind = textOr(bind);
            *out = socketHandle();
            return fp().createCode;
        },
        [](int32_t port, const char* bind, const char* group, pf_udp_socket** out) {
            fp().calls.push_back("createMulticast");
            fp().createdMulticast = true;
            fp().createdPort = port;
            fp().createdBind = textOr(bind);
            fp().createdGroup = textOr(group);
            *out = socketHandle();
            return fp().createCode;
        },
        [](pf_udp_socket*, const char* addr) {
            fp().calls.push_back(std::string("register ") + addr);
            // Register, unregister, receive and close all answer passThrough; receive puts nothing
            // into the buffer and records only its capacity.
            return fp().passThrough;
        },
        [](pf_udp_socket*, int32_t slot) {
            fp().calls.push_back("unregister " + std::to_string(slot));
            return fp().passThrough;
        },
        [](pf_udp_socket*, uint8_t*, int32_t cap) {
            fp().calls.push_back("receive " + std::to_string(cap));
            return fp().passThrough;
        },
        [](pf_udp_socket*) {
            fp().calls.push_back("close");
            return fp().passThrough;
        },
        [](pf_udp_socket*) -> int32_t {
            fp().calls.push_back("destroy");
            return 0;
        },
        [](pf_udp_socket*) { return fp().message; },
        [](pf_udp_socket*) -> int32_t { return 0; },
        [](pf_udp_socket*, int32_t datagrams) {
            // Returns nothing; the datagram count is visible only in the recorded call.
            fp().calls.push_back("expect " + std::to_string(datagrams));
        },
    };
    return api;
}

}  // namespace tamor::test
