// The platform shim as the adaptor sees it: loaded by the name "libssh2.so" through the
// program's RUNPATH, it supplies the multi-channel read and, through its dependency, the rest.
#include "ptp_ip/Ssh2Api.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <string>

namespace {

TEST(Ssh2ShimTest, LoadsBesideTheProgramAndBindsAllEntries) {
    void* handle = dlopen("libssh2.so", RTLD_LAZY | RTLD_GLOBAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    link_map* map = nullptr;
    ASSERT_EQ(dlinfo(handle, RTLD_DI_LINKMAP, &map), 0);
    // Found through $ORIGIN, not in the system's directories.
    std::string path = map->l_name;
    EXPECT_EQ(path.find("/usr/"), std::string::npos) << path;
    Ssh2Api api;
    EXPECT_TRUE(LoadSsh2Api(handle, api));
    // The one entry of its own answers a missing channel as a failure, never a crash.
    char buffer[16];
    EXPECT_LT(api.channel_read_ex_for_qex(nullptr, 0, buffer, sizeof(buffer), nullptr, 0), 0);
    EXPECT_NE(api.channel_read_ex_for_qex(nullptr, 0, buffer, sizeof(buffer), nullptr, 0),
              kSsh2OtherChannelPending);
    dlclose(handle);
}

}  // namespace
