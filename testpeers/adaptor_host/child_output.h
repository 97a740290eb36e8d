// Runs a program as a child process and collects what it prints, so limits it sets on itself
// (descriptors, threads, its user) never touch the caller.
#pragma once

#include <string>
#include <vector>

namespace adaptor_host {

struct ChildOutput {
    bool exitedCleanly = false;  // exit status 0 before the time limit
    std::string text;            // its standard output
};

// argv[0] is the program's path. A child still running after `limitSeconds` is killed.
ChildOutput runChild(const std::vector<std::string>& argv, int limitSeconds);

}  // namespace adaptor_host
