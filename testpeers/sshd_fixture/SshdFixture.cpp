#include "testpeers/sshd_fixture/SshdFixture.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <shadow.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace {

constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kUserLock = "/run/lock/tamor-sshd-fixture.lock";
constexpr auto kStartLimit = std::chrono::seconds(10);

// mkdtemp fills in the X characters in place; an empty result tells Start the directory could not
// be made.
std::string MakeTempDirectory() {
    char pattern[] = "/tmp/tamor-sshd-XXXXXX";
    const char* made = mkdtemp(pattern);
    return made ? made : "";
}

// Whether the test user has a hashed password (a new user's is locked, "!").
bool HasPassword() {
    const spwd* entry = getspnam(SshdFixture::kUser);
    // Crypt hashes start with '$', so a locked "!" or empty field counts as having no password.
    return entry != nullptr && entry->sp_pwdp != nullptr && entry->sp_pwdp[0] == '$';
}

bool PortAccepts(uint16_t port) {
    int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool accepted = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(probe);
    return accepted;
}

// Children of PARENT, read from /proc.
std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return children;
    }
    while (dirent* entry = readdir(proc)) {
        // Non-numeric entries such as "self" give 0 from atoi and are skipped.
        pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
        if (pid <= 0) {
            continue;
        }
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        // Fields after the command's closing parenthesis: state, then the parent's id.
        size_t close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) {
            children.push_back(pid);
        }
    }
    closedir(proc);
    return children;
}

std::vector<pid_t> Descendants(pid_t root) {
    // Walks the tree depth first with an explicit stack, rescanning /proc once for each process
    // found.
    std::vector<pid_t> pending = ChildrenOf(root);
    std::vector<pid_t> all;
    while (!pending.empty()) {
        pid_t next = pending.back();
        pending.pop_back();
        all.push_back(next);
        for (pid_t child : ChildrenOf(next)) {
            pending.push_back(child);
        }
    }
    return all;
}

void KillTree(pid_t root) {
    // Freeze the whole tree before killing any of it: a process killed first hands its children
    // to init, out of reach of the next look at the tree, and they would go on serving.
    std::set<pid_t> stopped{root};
    kill(root, SIGSTOP);
    // Rescans until a whole pass finds no new process, so a child forked just before its parent
    // was stopped is still caught. The set keeps each process from being signalled twice.
    for (bool grew = true; grew;) {
        grew = false;
        for (pid_t pid : Descendants(root)) {
            if (stopped.insert(pid).second) {
                kill(pid, SIGSTOP);
                grew = true;
            }
        }
    }
    for (pid_t pid : stopped) {
        kill(pid, SIGKILL);
    }
}

}  // namespace

// Returns everything the command writes to stdout, read until end of file; stderr is not captured.
// Returns empty when popen fails.
std::string RunCommand(const std::string& commandLine) {
    std::string output;
    FILE* pipe = popen(commandLine.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        output.append(buffer, got);
    }
    pclose(pipe);
    return output;
}

SshdFixture::SshdFixture(SshdOptions options) : options_(std::move(options)) {}

SshdFixture::~SshdFixture() {
    Stop();
    if (!dir_.empty()) {
        // The directory was made by mkdtemp from a fixed pattern, so it contains no quote to break
        // the shell line.
        RunCommand("rm -rf '" + dir_ + "'");
    }
}

bool SshdFixture::EnsureTestUser(std::string* why) {
    // Test programs may start at once; one of them makes the user. The look runs under the lock
    // as well: a user seen between its creation and its password refuses every login.
    int lock = open(kUserLock, O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    // The flock lock is released when the descriptor is closed; every path below closes it.
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        *why = "cannot lock " + std::string(kUserLock);
        if (lock >= 0) {
            close(lock);
        }
        return false;
    }
    // An existing user is reused. Otherwise useradd makes one with no home directory and a login
    // shell that refuses sessions.
    bool ready = getpwnam(kUser) != nullptr ||
                 system((std::string("useradd -M -s /usr/sbin/nologin ") + kUser).c_str()) == 0;
    // A maker stopped between the two steps leaves a user without a password.
    if (ready && !HasPassword()) {
        std::string setPassword = std::string("echo '") + kUser + ":" + kPassword + "' | chpasswd";
        ready = system(setPassword.c_str()) == 0;
    }
    close(lock);
    if (!ready) {
        *why = "cannot create the test user (root needed)";
    }
    return ready;
}

bool SshdFixture::EnsureHostKey(std::string* why) {
    std::string command =
        "ssh-keygen -q -t ecdsa -b 256 -N '' -f '" + dir_ + "/host_ecdsa' </dev/null";
    // Makes host_ecdsa and host_ecdsa.pub in the fixture directory; -q and the /dev/null input
    // keep ssh-keygen from printing or prompting.
    if (system(command.c_str()) != 0) {
        *why = "ssh-keygen failed";
        return false;
    }
    std::string known = "echo \"127.0.0.1 $(cut -d' ' -f1,2 '" + dir_ + "/host_ecdsa.pub')\" > '" +
                        KnownHostsPath() + "'";
    return system(known.c_str()) == 0;
}

bool SshdFixture::WriteConfig(std::string* why) {
    std::ofstream config(dir_ + "/sshd_config");
    // keyboardInteractive switches both authentication lines together, so exactly one of
    // keyboard-interactive and password login is offered.
    config << "ListenAddress 127.0.0.1:22\n"
           << "HostKey " << dir_ << "/host_ecdsa\n"
           << "PidFile " << dir_ << "/sshd.pid\n"
           << "UsePAM yes\n"
           << "KbdInteractiveAuthentication " << (options_.keyboardInteractive ? "yes" : "no")
           << "\n"
           << "PasswordAuthentication " << (options_.keyboardInteractive ? "no" : "yes") << "\n"
           << "PubkeyAuthentication no\n"
           << "PermitRootLogin no\n"
           << "AllowUsers " << kUser << "\n"
           << "AllowTcpForwarding " << (options_.allowTcpForwarding ? "yes" : "no") << "\n"
           << "PermitOpen localhost:15740 localhost:8080 127.0.0.1:15740 127.0.0.1:8080 "
              "localhost:15741 localhost:15742\n"
           << "StrictModes no\n"
           << "UseDNS no\n"
           << "PrintMotd no\n"
           << "X11Forwarding no\n"
           << "MaxStartups 100\n"
           << "LogLevel DEBUG1\n";
    for (const std::string& line : options_.extraConfig) {
        config << line << "\n";
    }
    // Closing flushes the file, so the stream state checked next also covers write errors.
    config.close();
    if (!config) {
        *why = "cannot write sshd_config";
        return false;
    }
    return true;
}

bool SshdFixture::WaitUntilListening() {
    auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (PortAccepts(22)) {
            return true;
        }
        int status = 0;
        // If sshd has already exited, waitpid reaps it here and sshd_ is cleared, so KillServer
        // later does nothing.
        if (waitpid(sshd_, &status, WNOHANG) == sshd_) {
            sshd_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool SshdFixture::Start(std::string* why) {
    std::string ignored;
    // After this, why is never null, so the helpers below may write to it without checking.
    why = why ? why : &ignored;
    dir_ = MakeTempDirectory();
    mkdir("/run/sshd", 0755);  // sshd's privilege-separation directory
    // Each step runs only if the previous one succeeded; the first failure leaves its reason in
    // why.
    if (dir_.empty() || !EnsureTestUser(why) || !EnsureHostKey(why) || !WriteConfig(why)) {
        return false;
    }
    if (options_.echoOnPtpIpPort &&
        !ptpIpService_.Start(kPtpIpPort, LoopbackTcpServer::Echo, why)) {
        return false;
    }
    if (options_.httpOnPort8080 && !httpService_.Start(kHttpPort, LoopbackTcpServer::HttpOk, why)) {
        return false;
    }
    std::string config = dir_ + "/sshd_config";
    std::string log = dir_ + "/sshd.log";
    // -D keeps sshd in the foreground, so sshd_ is the listening server itself and its
    // per-connection processes are its children. -E sends its log to the file ServerLog reads.
    sshd_ = fork();
    if (sshd_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the test
        execl(kSshd, kSshd, "-D", "-f", config.c_str(), "-E", log.c_str(),
              static_cast<char*>(nullptr));
        // Reached only if execl failed; _exit skips the parent's destructors and atexit handlers
        // copied into the child.
        _exit(127);
    }
    if (sshd_ < 0 || !WaitUntilListening()) {
        *why = "sshd did not start:\n" + ServerLog();
        return false;
    }
    return true;
}

void SshdFixture::KillServer() {
    if (sshd_ > 0) {
        KillTree(sshd_);
        // Reaps the killed root so no zombie remains; its children were reparented when it died.
        waitpid(sshd_, nullptr, 0);
        sshd_ = -1;
    }
}

void SshdFixture::PauseSessions(bool paused) {
    if (sshd_ > 0) {
        // Only the children are signalled, so the listening process keeps accepting new
        // connections while existing sessions hang.
        for (pid_t pid : Descendants(sshd_)) {
            kill(pid, paused ? SIGSTOP : SIGCONT);
        }
    }
}

void SshdFixture::Stop() {
    KillServer();
    ptpIpService_.Stop();
    httpService_.Stop();
}

std::string SshdFixture::KeyscanFingerprint() const {
    std::string line =
        RunCommand("ssh-keyscan -t ecdsa -p 22 127.0.0.1 2>/dev/null | ssh-keygen -lf -");
    size_t start = line.find("SHA256:");
    if (start == std::string::npos) {
        return "";
    }
    // Skips the 7 characters of "SHA256:"; the fingerprint runs to the next space, or to the end
    // if there is none.
    start += 7;
    size_t end = line.find(' ', start);
    std::string text = line.substr(start, end - start);
    // A SHA-256 digest is 32 bytes, which base64 writes as 43 characters; one '=' brings it to 44,
    // a multiple of 4.
    while (text.size() % 4 != 0) {
        text += '=';
    }
    return text;
}

std::string SshdFixture::ServerLog() const {
    std::ifstream log(dir_ + "/sshd.log");
    std::stringstream text;
    text << log.rdbuf();
    return text.str();
}
