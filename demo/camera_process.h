#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace tamor::demo {

// The camera program, run as a child process so that the host shares nothing with it but the
// network.
class CameraProcess {
  public:
    CameraProcess() = default;
    ~CameraProcess();
    CameraProcess(const CameraProcess&) = delete;
    CameraProcess& operator=(const CameraProcess&) = delete;

    // Starts program with args; false (and a message on stderr) when it cannot be started.
    bool start(const std::string& program, const std::vector<std::string>& args);

    // Waits up to limit for the camera to end, then terminates it. Returns its exit status, or
    // -1 when it had to be terminated or ended by a signal.
    int wait(std::chrono::milliseconds limit);

  private:
    pid_t pid_ = -1;
};

// The camera program next to this executable.
std::string cameraProgramPath();

}  // namespace tamor::demo
