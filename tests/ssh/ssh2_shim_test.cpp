// The platform shim as the adaptor sees it: loaded by the name "libssh2.so" through the
// program's RUNPATH, it supplies the multi-channel read and, through its dependency, the rest.
#include "ptp_ip/LibSsh2Wrapper.h"
#include "ptp_ip/Ssh2Api.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <string>

namespace {

TEST(Ssh2ShimTest, TheWrapperBindsEveryEntryFromTheShimBesideIt) {
    LibSsh2Wrapper wrapper(nullptr);
    EXPECT_TRUE(wrapper.isFunctionReady());
}

std::string ProgramPath() {
    char path[4096];
    ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return std::string(path, static_cast<size_t>(std::max<ssize_t>(length, 0)));
}

std::string ProgramDirectory() {
    std::string path = ProgramPath();
    return path.substr(0, path.rfind('/'));
}

TEST(Ssh2ShimTest, TheProgramFindsTheShimThroughARunpathOfOrigin) {
    FILE* pipe = popen(("readelf -d '" + ProgramPath() + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string dynamic;
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
        dynamic.append(buffer, got);
    }
    pclose(pipe);
    EXPECT_NE(dynamic.find("(RUNPATH)            Library runpath: [$ORIGIN]"), std::string::npos)
        << dynamic;
}

TEST(Ssh2ShimTest, TheShimAddsItsReadAndReachesTheRestThroughTheInstalledLibrary) {
    void* handle = dlopen((ProgramDirectory() + "/libssh2.so").c_str(), RTLD_LAZY | RTLD_GLOBAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    Ssh2Api api;
    ASSERT_TRUE(LoadSsh2Api(handle, api));
    // The optional entries too: without them the relay falls back to waiting in place.
    EXPECT_NE(api.session_block_directions, nullptr);
    EXPECT_NE(api.poll_channel_read, nullptr);
    // Its own entry is the only one it defines; the rest come from its dependency.
    Dl_info where{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(api.init), &where), 0);
    EXPECT_NE(std::string(where.dli_fname).find("libssh2.so.1"), std::string::npos)
        << where.dli_fname;
    ASSERT_NE(dladdr(reinterpret_cast<void*>(api.channel_read_ex_for_qex), &where), 0);
    EXPECT_EQ(std::string(where.dli_fname), ProgramDirectory() + "/libssh2.so");
    // A missing channel is a failure of its own kind, never a crash or "other channel".
    char bytes[16];
    EXPECT_EQ(api.channel_read_ex_for_qex(nullptr, 0, bytes, sizeof(bytes), nullptr, 0),
              LIBSSH2_ERROR_BAD_USE);
    dlclose(handle);
}

}  // namespace
