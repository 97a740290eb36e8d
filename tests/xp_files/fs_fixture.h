#pragma once

// Real directories for file-system tests: a private temporary tree, small files, and a forked
// child that runs one step as another user or inside its own mount namespace (a small tmpfs,
// read-only or full), reporting the step's result through a pipe.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "xp/XpString.h"

namespace xptest {

inline constexpr uid_t kOtherUser = 65534;  // nobody
inline constexpr gid_t kOtherGroup = 65534;

class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/xp_files_XXXXXX";
        char* made = mkdtemp(pattern);
        path_ = made != nullptr ? made : "";
        // Another user must be able to reach what the test makes for it inside.
        chmod(path_.c_str(), 0755);
    }
    ~TempDir() {
        std::error_code ec;
        // Undo modes that would stop the removal.
        for (auto it = std::filesystem::recursive_directory_iterator(
                 path_, std::filesystem::directory_options::skip_permission_denied, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) {
                chmod(it->path().c_str(), 0755);
            }
        }
        std::filesystem::remove_all(path_, ec);
    }
    std::string const& str() const { return path_; }
    std::string operator/(std::string const& name) const { return path_ + "/" + name; }
    XpStringT<char> xp(std::string const& name) const {
        return XpStringT<char>((*this / name).c_str());
    }

  private:
    std::string path_;
};

inline XpStringT<char> xp(std::string const& s) {
    return XpStringT<char>(s.c_str());
}
inline std::string str(XpStringT<char> const& s) {
    return static_cast<char const*>(s);
}

inline void writeFile(std::string const& path, std::string const& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::optional<std::string> readFile(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

inline bool exists(std::string const& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Bytes that tell their own offset, so a copy checks itself.
inline std::string patterned(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    }
    return bytes;
}

struct Tmpfs {
    std::string where;
    std::string options;  // e.g. "size=64k", "nr_inodes=3"
    bool readOnly = false;
};

struct ChildSetup {
    std::vector<Tmpfs> mounts;
    bool asOtherUser = false;
};

inline bool canMount() {
    return geteuid() == 0;
}

// Runs the step in a forked child and returns its result, or nullopt when the child could not
// be set up (no privilege for a mount namespace). Prepare runs inside the namespace before the
// step, as root.
inline std::optional<int> inChild(ChildSetup const& setup, std::function<int()> const& step,
                                  std::function<void()> const& prepare = {}) {
    int fds[2];
    if (pipe(fds) != 0) {
        return std::nullopt;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        int result = 0;
        bool ready = true;
        if (!setup.mounts.empty()) {
            ready = unshare(CLONE_NEWNS) == 0 &&
                    mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
            for (Tmpfs const& m : setup.mounts) {
                ready =
                    ready && mount("tmpfs", m.where.c_str(), "tmpfs", 0, m.options.c_str()) == 0;
                if (ready) {
                    chmod(m.where.c_str(), 0777);
                }
            }
            if (ready && prepare) {
                prepare();
            }
            for (Tmpfs const& m : setup.mounts) {
                if (ready && m.readOnly) {
                    ready = mount("none", m.where.c_str(), nullptr, MS_REMOUNT | MS_RDONLY,
                                  nullptr) == 0;
                }
            }
        } else if (prepare) {
            prepare();
        }
        if (ready && setup.asOtherUser && geteuid() == 0) {
            ready = setgid(kOtherGroup) == 0 && setuid(kOtherUser) == 0;
        }
        const char status = ready ? 1 : 0;
        if (ready) {
            result = step();
        }
        (void)!write(fds[1], &status, 1);
        (void)!write(fds[1], &result, sizeof result);
        close(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    char status = 0;
    int result = 0;
    const bool got =
        read(fds[0], &status, 1) == 1 && read(fds[0], &result, sizeof result) == sizeof result;
    close(fds[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    if (!got || status == 0) {
        return std::nullopt;
    }
    return result;
}

}  // namespace xptest
