// Runs a program as a child process and collects what it prints, so limits it sets on itself
// (descriptors, threads, its user) never touch the caller.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace adaptor_host {

struct ChildOutput {
    bool exitedCleanly = false;  // exit status 0 before the time limit
    std::string text;            // its standard output
};

// argv[0] is the program's path. A child still running after `limitSeconds` is killed. With
// `tellWhen`, the child's standard input is a socket: `tellWhen` is asked about every 100 ms
// while the child runs, and the first time it holds one line is written to the child.
ChildOutput runChild(const std::vector<std::string>& argv, int limitSeconds,
                     const std::function<bool()>& tellWhen = nullptr);

}  // namespace adaptor_host
