/*
 * Spawns a program with its standard output on a pipe and collects that output until the pipe
 * reaches end of file or the time limit passes. When tellWhen is given, it polls tellWhen and
 * writes one newline to the child's stdin socket the first time tellWhen returns true. It then
 * reaps the child, killing it first if it is still running, and reports whether it ended in time
 * with exit status 0.
 */
#include "testpeers/adaptor_host/child_output.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace adaptor_host {

namespace {

// CLOCK_BOOTTIME keeps counting through system suspend, so the limit is measured in elapsed real
// time.
double realSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

}  // namespace

ChildOutput runChild(const std::vector<std::string>& argv, int limitSeconds,
                     const std::function<bool()>& tellWhen) {
    ChildOutput output;
    // posix_spawn wants char* arguments, so a local copy supplies mutable storage for the
    // pointers.
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (std::string& arg : args)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    int out[2];
    // O_CLOEXEC keeps the child from inheriting the pipe's own descriptors. dup2 onto descriptor 1
    // yields a descriptor without that flag, so only stdout stays open in the child.
    if (args.empty() || pipe2(out, O_CLOEXEC) != 0)
        return output;
    // A socket rather than a pipe: a child that is gone costs a failed send, not a SIGPIPE.
    int in[2] = {-1, -1};
    if (tellWhen && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
        close(out[0]);
        close(out[1]);
        return output;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (tellWhen)
        posix_spawn_file_actions_adddup2(&actions, in[1], STDIN_FILENO);
    pid_t child = -1;
    const int spawned =
        posix_spawn(&child, args[0].c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its write end, or read would never see end of file after the child
    // exits.
    close(out[1]);
    if (tellWhen)
        close(in[1]);
    const double until = realSeconds() + limitSeconds;
    bool ended = false;
    bool told = !tellWhen;
    // A failed spawn skips the loop, and the output returned is empty.
    while (spawned == 0 && !ended && realSeconds() < until) {
        if (!told && tellWhen()) {
            send(in[0], "\n", 1, MSG_NOSIGNAL);
            told = true;
        }
        pollfd readable{out[0], POLLIN, 0};
        // The 100 ms poll timeout is what sets how often tellWhen is asked while the child stays
        // quiet.
        if (poll(&readable, 1, 100) <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = read(out[0], chunk, sizeof chunk);
        // A read error ends collection the same way end of file does.
        if (n <= 0)
            ended = true;
        else
            output.text.append(chunk, size_t(n));
    }
    close(out[0]);
    if (tellWhen)
        close(in[0]);
    if (spawned != 0)
        return output;
    if (!ended)
        kill(child, SIGKILL);
    int status = 0;
    // Reaps the child in every spawned case, including after SIGKILL, so it does not remain a
    // zombie.
    waitpid(child, &status, 0);
    output.exitedCleanly = ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return output;
}

}  // namespace adaptor_host
