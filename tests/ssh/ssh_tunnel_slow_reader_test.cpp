// The tunnel beside a local client that reads slowly, or not at all, while its service sends:
// what its socket does not take waits with its own connection, so another connection's small
// exchanges go on meanwhile; a socket that takes nothing for the send limit is dropped.
#include "tests/ssh/ServiceTunnelTest.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using namespace ssh_test;
using namespace std::chrono_literals;

namespace {

constexpr int kSmallReceiveBuffer = 4096;
constexpr auto kPiecePause = 150ms;
// Far more than the slow reader takes while the exchanges run.
constexpr size_t kServiceBytes = 16u << 20;
constexpr int kRoundTrips = 50;
// The exchanges must be done before the slow reader has taken this much: at its pace, close to
// ten seconds of reading.
constexpr size_t kProgressBound = 64u << 10;
constexpr auto kAnswerLimit = 60s;

struct ReaderCase {
    const char* name;
    // Bytes read every pause; 0 reads nothing until the exchanges are over.
    size_t piece;
};

// Reads PIECE bytes every pause until told to hurry, then the rest at full speed, counting as
// it goes.
class PacedReader {
  public:
    PacedReader(int socket, size_t piece)
        : received_(kServiceBytes), thread_([this, socket, piece] { Run(socket, piece); }) {}
    ~PacedReader() { Finish(); }
    PacedReader(const PacedReader&) = delete;
    PacedReader& operator=(const PacedReader&) = delete;

    size_t Count() const { return count_; }
    // Reads the rest at once; the bytes read, in order.
    std::vector<char> Finish() {
        hurry_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        return std::vector<char>(received_.begin(), received_.begin() + count_);
    }

  private:
    void Run(int socket, size_t piece) {
        size_t got = 0;
        while (got < received_.size()) {
            const bool hurry = hurry_;
            if (!hurry) {
                std::this_thread::sleep_for(kPiecePause);
                if (piece == 0) {
                    continue;
                }
            }
            size_t wanted =
                hurry ? received_.size() - got : std::min(piece, received_.size() - got);
            ssize_t n = recv(socket, received_.data() + got, wanted, 0);
            if (n <= 0) {
                return;
            }
            got += static_cast<size_t>(n);
            count_ = got;
        }
    }

    std::vector<char> received_;
    std::atomic<size_t> count_{0};
    std::atomic<bool> hurry_{false};
    std::thread thread_;
};

// Bytes waiting unread in SOCKET's receive queue.
int QueuedBytes(int socket) {
    int queued = 0;
    ioctl(socket, FIONREAD, &queued);
    return queued;
}

class SshTunnelSlowReaderTest : public ServiceTunnelTest,
                                public ::testing::WithParamInterface<ReaderCase> {};

TEST_P(SshTunnelSlowReaderTest, OneByteExchangesBesideItAllCompleteBeforeItHasReadMuch) {
    std::string why;
    ASSERT_TRUE(service_.Start(
        SshdFixture::kPtpIpPort,
        [](int socket) {
            std::vector<char> bytes = Pattern(kServiceBytes, 52);
            SendAll(socket, bytes.data(), bytes.size());
        },
        &why))
        << why;
    {
        LibSsh2Wrapper wrapper(&logger_, AnsweringServerLimits());
        static int nextPort = 52750;
        const int port = nextPort += 10;  // the last one's closed connections may still hold its
        StartTunnel(wrapper, port);
        ASSERT_FALSE(HasFatalFailure());
        int slow = ConnectLoopback(static_cast<uint16_t>(port), kSmallReceiveBuffer);
        int small = ConnectLoopback(static_cast<uint16_t>(port + 1));
        ASSERT_GE(slow, 0);
        ASSERT_GE(small, 0);
        PacedReader reader(slow, GetParam().piece);
        // The service's bytes have begun to reach the slow client.
        const auto giveUp = std::chrono::steady_clock::now() + kAnswerLimit;
        while (reader.Count() == 0 && QueuedBytes(slow) == 0 &&
               std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(10ms);
        }
        std::vector<double> waits;
        for (int i = 0; i < kRoundTrips && reader.Count() < kProgressBound; ++i) {
            const char asked = static_cast<char>(i);
            const auto start = std::chrono::steady_clock::now();
            ASSERT_TRUE(SendAll(small, &asked, 1));
            pollfd watched{small, POLLIN, 0};
            ASSERT_EQ(poll(&watched, 1, static_cast<int>(kAnswerLimit / 1ms)), 1);
            char answer = 0;
            ASSERT_EQ(recv(small, &answer, 1, 0), 1);
            ASSERT_EQ(answer, asked);
            waits.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        const size_t readMeanwhile = reader.Count();
        if (GetParam().piece == 0) {
            // Its reading would give the socket room again.
            EXPECT_TRUE(WaitForLogLine("FAILED[send.]", kAnswerLimit));
        }
        std::vector<char> got = reader.Finish();
        EXPECT_EQ(waits.size(), static_cast<size_t>(kRoundTrips));
        EXPECT_LT(readMeanwhile, kProgressBound);
        std::sort(waits.begin(), waits.end());
        std::printf(
            "%s: %zu exchanges, wait median %.3f s, max %.3f s; the reader took %zu bytes\n",
            GetParam().name, waits.size(), waits.empty() ? 0.0 : waits[waits.size() / 2],
            waits.empty() ? 0.0 : waits.back(), readMeanwhile);
        const std::vector<char> sent = Pattern(kServiceBytes, 52);
        // Whatever came came in order and whole; a reader that kept reading got everything.
        ASSERT_LE(got.size(), sent.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), sent.begin()));
        if (GetParam().piece > 0) {
            EXPECT_EQ(got.size(), sent.size());
            EXPECT_EQ(errors_, 0);
            EXPECT_EQ(CountLogLines("FAILED[send.]"), 0);
        } else {
            EXPECT_LT(got.size(), sent.size());
            EXPECT_EQ(errors_, 1);
            EXPECT_EQ(CountLogLines("FAILED[send.]"), 1);
        }
        close(slow);
        close(small);
    }
    ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Readers, SshTunnelSlowReaderTest,
                         ::testing::Values(ReaderCase{"AKibibyteEvery150ms", 1024},
                                           // Dropped once its socket took nothing for the
                                           // send limit.
                                           ReaderCase{"NeverReading", 0}),
                         [](const ::testing::TestParamInfo<ReaderCase>& info) {
                             return info.param.name;
                         });

}  // namespace
