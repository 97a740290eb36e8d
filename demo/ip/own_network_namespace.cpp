#include "demo/ip/own_network_namespace.h"

#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace {

// Runs `ip` with a fixed argument list and waits for it.
bool runIp(const char* const* args) {
    pid_t pid = -1;
    if (posix_spawnp(&pid, "ip", nullptr, nullptr, const_cast<char* const*>(args), environ) != 0)
        return false;
    int status = 0;
    // waitpid is retried when a signal interrupts it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Only a normal exit with status 0 counts as success.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool enterOwnNetworkNamespace(std::string* why) {
    if (unshare(CLONE_NEWNET) != 0) {
        *why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno) +
               " (a private network namespace needs root)";
        return false;
    }
    static const char* const kLoopbackUp[] = {"ip", "link",      "set", "lo",
                                              "up", "multicast", "on",  nullptr};
    static const char* const kMulticastRoute[] = {"ip",  "route", "add",  "224.0.0.0/4",
                                                  "dev", "lo",    nullptr};
    if (!runIp(kLoopbackUp) || !runIp(kMulticastRoute)) {
        *why = "could not bring up the namespace's loopback with the 'ip' tool";
        return false;
    }
    return true;
}
