// The named mutex between two real processes. The child runs only a short script of lock steps
// driven by one-byte commands over pipes, then _exits.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "xp/XpString.h"
#include "xp/XpThread.h"

namespace {

constexpr int kReplyTimeoutMs = 20000;

// A fresh file whose path names the mutex; the semaphore set is removed afterwards so that
// test runs leave nothing behind (the library itself never removes it).
class NamedMutexTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char path[] = "/tmp/xp_mutex_XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = path;
    }
    void TearDown() override {
        const int set = semget(ftok(path_.c_str(), '1'), 1, 0);
        if (set >= 0) {
            semctl(set, 0, IPC_RMID);
        }
        unlink(path_.c_str());
    }
    int semaphoreValue() const {
        const int set = semget(ftok(path_.c_str(), '1'), 1, 0);
        return set >= 0 ? semctl(set, 0, GETVAL) : -1;
    }
    int semaphorePermissions() const {
        semid_ds info{};
        const int set = semget(ftok(path_.c_str(), '1'), 1, 0);
        return set >= 0 && semctl(set, 0, IPC_STAT, &info) == 0 ? info.sem_perm.mode & 0777 : -1;
    }

    std::string path_;
};

// The other process: a child that takes commands 'L' (lock, wait), 'T' (try), 'U' (unlock)
// and 'X' (exit without unlocking) and answers each with the xperr's low byte.
class OtherProcess {
  public:
    explicit OtherProcess(const std::string& name) {
        int toChild[2];
        int toParent[2];
        if (pipe(toChild) != 0 || pipe(toParent) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(toChild[1]);
            close(toParent[0]);
            serve(name, toChild[0], toParent[1]);
        }
        close(toChild[0]);
        close(toParent[1]);
        commands_ = toChild[1];
        replies_ = toParent[0];
    }
    ~OtherProcess() {
        if (pid_ > 0) {
            close(commands_);  // end of commands ends the child
            int status = 0;
            waitpid(pid_, &status, 0);
            close(replies_);
        }
    }
    bool started() const { return pid_ > 0; }
    void send(char command) const { (void)!write(commands_, &command, 1); }
    // The reply, or -1 when none came within the bound.
    int reply(int timeoutMs = kReplyTimeoutMs) const {
        pollfd p{replies_, POLLIN, 0};
        unsigned char r = 0;
        if (poll(&p, 1, timeoutMs) != 1 || read(replies_, &r, 1) != 1) {
            return -1;
        }
        return r;
    }
    int run(char command) const {
        send(command);
        return reply();
    }

  private:
    [[noreturn]] static void serve(const std::string& name, int in, int out) {
        XpMutex mutex{XpStringT<char>(name.c_str())};
        char command = 0;
        while (read(in, &command, 1) == 1) {
            xperr err = 0;
            switch (command) {
                case 'L':
                    err = mutex.Lock(XP_WAIT_FOREVER);
                    break;
                case 'T':
                    err = mutex.TryLock();
                    break;
                case 'U':
                    err = mutex.Unlock();
                    break;
                case 'X':
                    _exit(0);  // still holding: SEM_UNDO gives the unit back
            }
            const unsigned char r = static_cast<unsigned char>(err & 0xFF);
            (void)!write(out, &r, 1);
        }
        _exit(0);
    }

    pid_t pid_ = -1;
    int commands_ = -1;
    int replies_ = -1;
};

TEST_F(NamedMutexTest, RefusesTimeOutsOtherThanNoneAndForever) {
    XpMutex mutex{XpStringT<char>(path_.c_str())};
    EXPECT_EQ(mutex.Lock(5), XPERR_SYNC_INVALID_ARGUMENT);
    EXPECT_EQ(mutex.Lock(1), XPERR_SYNC_INVALID_ARGUMENT);
    EXPECT_EQ(semaphoreValue(), 1);
    EXPECT_EQ(semaphorePermissions(), 0666);
}

TEST_F(NamedMutexTest, NestedLocksTakeTheSemaphoreOnce) {
    XpMutex mutex{XpStringT<char>(path_.c_str())};
    ASSERT_EQ(mutex.Lock(), 0);
    EXPECT_EQ(semaphoreValue(), 0);
    ASSERT_EQ(mutex.TryLock(), 0);
    EXPECT_EQ(semaphoreValue(), 0);
    xperr other = -1;
    std::thread([&] {
        other = mutex.TryLock();
        mutex.Unlock();  // not the owner: does nothing
    }).join();
    EXPECT_EQ(other, XPERR_SYNC_BUSY);
    EXPECT_EQ(mutex.Unlock(), 0);
    EXPECT_EQ(semaphoreValue(), 0);
    EXPECT_EQ(mutex.Unlock(), 0);
    EXPECT_EQ(semaphoreValue(), 1);
    EXPECT_EQ(mutex.Unlock(), 0);  // one too many changes nothing
    EXPECT_EQ(semaphoreValue(), 1);
}

TEST_F(NamedMutexTest, ExcludesAnotherProcess) {
    XpMutex mutex{XpStringT<char>(path_.c_str())};
    OtherProcess child(path_);
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.run('L'), 0);

    EXPECT_EQ(mutex.TryLock(), XPERR_SYNC_BUSY);
    // The refused attempt left nothing held within this process: another thread is refused by
    // the semaphore too, not by a stale owner, and gets the mutex once the child lets go.
    xperr fromThread = -1;
    std::thread([&] { fromThread = mutex.TryLock(); }).join();
    EXPECT_EQ(fromThread, XPERR_SYNC_BUSY);

    ASSERT_EQ(child.run('U'), 0);
    std::thread([&] {
        fromThread = mutex.TryLock();
        mutex.Unlock();
    }).join();
    EXPECT_EQ(fromThread, 0);

    // Now this process holds it and the child's forever-wait ends only when we unlock.
    ASSERT_EQ(mutex.Lock(), 0);
    child.send('L');
    EXPECT_EQ(child.reply(200), -1) << "the child must still be waiting";
    ASSERT_EQ(mutex.Unlock(), 0);
    EXPECT_EQ(child.reply(), 0);

    // A process that ends while holding the mutex gives it back.
    child.send('X');
    ASSERT_EQ(mutex.Lock(), 0);
    EXPECT_EQ(mutex.Unlock(), 0);
}

TEST_F(NamedMutexTest, TwoProcessesCountUnderTheMutex) {
    // Both processes add to a number kept in a file, read-modify-write, under the mutex.
    const std::string counter = path_ + ".count";
    auto add = [&](int times) {
        XpMutex mutex{XpStringT<char>(path_.c_str())};
        for (int i = 0; i < times; ++i) {
            if (mutex.Lock() != 0) {
                return false;
            }
            long value = 0;
            if (FILE* f = fopen(counter.c_str(), "r")) {
                if (fscanf(f, "%ld", &value) != 1) {
                    value = -1000000;
                }
                fclose(f);
            }
            FILE* f = fopen(counter.c_str(), "w");
            fprintf(f, "%ld", value + 1);
            fclose(f);
            mutex.Unlock();
        }
        return true;
    };
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        _exit(add(200) ? 0 : 1);
    }
    EXPECT_TRUE(add(200));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    FILE* f = fopen(counter.c_str(), "r");
    ASSERT_NE(f, nullptr);
    long value = 0;
    EXPECT_EQ(fscanf(f, "%ld", &value), 1);
    fclose(f);
    unlink(counter.c_str());
    EXPECT_EQ(value, 400);
}

TEST_F(NamedMutexTest, ARemovedSemaphoreSetFailsEveryFirstLock) {
    XpMutex mutex{XpStringT<char>(path_.c_str())};
    ASSERT_EQ(semctl(semget(ftok(path_.c_str(), '1'), 1, 0), 0, IPC_RMID), 0);
    EXPECT_EQ(mutex.TryLock(), XPERR_SYNC_SEMAPHORE_GONE);
    EXPECT_EQ(mutex.Lock(), XPERR_SYNC_SEMAPHORE_GONE);
    // Nothing stays held within the process: another thread gets the same answer, not BUSY.
    xperr fromThread = -1;
    std::thread([&] { fromThread = mutex.TryLock(); }).join();
    EXPECT_EQ(fromThread, XPERR_SYNC_SEMAPHORE_GONE);
}

}  // namespace
