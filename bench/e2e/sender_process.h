#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace tamor::bench {

// The camera program (e2e_sender) as a child process that shares nothing with the host but
// loopback: it reports through a pipe when its sending starts.
class SenderProcess {
  public:
    SenderProcess() = default;
    ~SenderProcess();
    SenderProcess(const SenderProcess&) = delete;
    SenderProcess& operator=(const SenderProcess&) = delete;

    // Starts program with args plus "--ready-fd N". False (message on stderr) on failure.
    bool start(const std::string& program, std::vector<std::string> args);
    // Waits for the start byte; false when the child ended or limit passed first.
    bool waitSending(std::chrono::milliseconds limit);
    // Waits for the child to end (terminating it after limit). Its exit status, or -1.
    int wait(std::chrono::milliseconds limit);

  private:
    pid_t pid_ = -1;
    int readyFd_ = -1;
};

// The program named name next to this executable.
std::string siblingProgram(const std::string& name);

}  // namespace tamor::bench
