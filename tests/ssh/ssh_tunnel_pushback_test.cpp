// The tunnel against services that push back both ways: a request/answer service that reads a
// whole block before it answers it, and does not read while it answers. The relay must keep
// reading the server's side while a write waits for the server's window, or the two ends wait
// on each other until the write limit breaks the connection.
#include "tests/ssh/ServiceTunnelTest.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <random>
#include <set>
#include <thread>

using namespace ssh_test;
using namespace std::chrono_literals;

namespace {

constexpr size_t kAnswerBlock = 64u << 20;

// Reads a whole block, then writes it back, then reads the next. Until MAY_HURRY says so, an
// answer goes out in small pieces a few milliseconds apart: the service is alive but its reading
// stays shut. AT_BLOCK runs once each block is in.
void AnswerBlocks(int socket, size_t blockSize, const std::function<void()>& atBlock,
                  const std::function<bool()>& mayHurry) {
    std::vector<char> block(blockSize);
    for (;;) {
        size_t got = ReadFull(socket, block.data(), block.size());
        if (got == 0) {
            return;
        }
        atBlock();
        for (size_t sent = 0; sent < got;) {
            bool hurry = mayHurry();
            size_t piece = hurry ? got - sent : std::min<size_t>(4096, got - sent);
            if (!SendAll(socket, block.data() + sent, piece)) {
                return;
            }
            sent += piece;
            if (!hurry) {
                poll(nullptr, 0, 5);
            }
        }
        if (got < block.size()) {
            return;
        }
    }
}

class SshTunnelPushbackTest : public ServiceTunnelTest {};

bool WriteWaitLogged() {
    return CountLogLines("libssh2_channel_write. RETRY AGAIN") > 0;
}

TEST_F(SshTunnelPushbackTest, ARequestAnswerServiceGetsAllItsAnswersAndTheOtherChannelKeepsMoving) {
    std::atomic<bool> blockIn{false};
    std::atomic<bool> mayHurry{false};
    std::string why;
    ASSERT_TRUE(service_.Start(
        SshdFixture::kPtpIpPort,
        [&](int socket) {
            AnswerBlocks(
                socket, kAnswerBlock,
                [&] {
                    // From here on a write that waits is the one this test is about.
                    if (!blockIn) {
                        ClearCapturedLog();
                        blockIn = true;
                    }
                },
                [&] { return mayHurry.load(); });
        },
        &why))
        << why;
    {
        LibSsh2Wrapper wrapper(&logger_, AnsweringServerLimits());
        const int port = 52600;
        StartTunnel(wrapper, port);
        int bulk = ConnectLoopback(port);
        int small = ConnectLoopback(port + 1);
        ASSERT_GE(bulk, 0);
        ASSERT_GE(small, 0);
        Watchdog watchdog(180s, [&] {
            shutdown(bulk, SHUT_RDWR);
            shutdown(small, SHUT_RDWR);
            mayHurry = true;
        });
        // Two blocks, written on one thread and read back on another at full speed.
        bool bulkExact = false;
        std::thread bulkClient(
            [&] { bulkExact = EchoRoundTrip(bulk, Pattern(2 * kAnswerBlock, 48)); });
        // While the service answers the first block slowly, the client's second block fills the
        // server's window: the tunnel's write waits, and must not hold anything else up.
        while (!(blockIn && WriteWaitLogged()) && !mayHurry) {
            std::this_thread::sleep_for(10ms);
        }
        int exchanged = 0;
        for (; exchanged < 100 && !mayHurry; ++exchanged) {
            if (!EchoRoundTrip(small, Pattern(1 + exchanged * 37, 1000 + exchanged))) {
                break;
            }
        }
        mayHurry = true;
        bulkClient.join();
        EXPECT_FALSE(watchdog.Stop());
        EXPECT_EQ(exchanged, 100);
        EXPECT_TRUE(bulkExact);
        close(bulk);
        close(small);
        EXPECT_EQ(errors_, 0);
    }
    ExpectNothingLeft();
}

// Holds a connection unread until RELEASED, then reads everything: a service whose reading
// stays shut for as long as the test needs a write to wait.
void ReadOnceReleased(int socket, const std::atomic<bool>& released) {
    while (!released) {
        poll(nullptr, 0, 5);
    }
    LoopbackTcpServer::Silent(socket);
}

TEST_F(SshTunnelPushbackTest, OneByteAnswersOnAnotherChannelAllArriveWhileAWriteWaits) {
    std::atomic<bool> released{false};
    std::string why;
    ASSERT_TRUE(service_.Start(
        SshdFixture::kPtpIpPort, [&](int socket) { ReadOnceReleased(socket, released); }, &why))
        << why;
    {
        LibSsh2Wrapper wrapper(&logger_, AnsweringServerLimits());
        const int port = 52620;
        StartTunnel(wrapper, port);
        int bulk = ConnectLoopback(port);
        int small = ConnectLoopback(port + 1);
        ASSERT_GE(bulk, 0);
        ASSERT_GE(small, 0);
        std::thread writer([&] {
            std::vector<char> bytes = Pattern(16u << 20, 5);
            SendAll(bulk, bytes.data(), bytes.size());
        });
        while (!WriteWaitLogged()) {
            std::this_thread::sleep_for(10ms);
        }
        // Each answer comes back while the relay goes round its loop; whatever the library takes
        // in while it retries the waiting write must still reach the client. Well inside the
        // write's own limit, so the wait stays healthy throughout.
        int answered = 0;
        bool hung = false;
        const auto stopAt = std::chrono::steady_clock::now() + 3s;
        for (; answered < 30000 && std::chrono::steady_clock::now() < stopAt; ++answered) {
            const char asked = static_cast<char>(answered);
            ASSERT_TRUE(SendAll(small, &asked, 1));
            // An answer this late is one nothing will fetch any more.
            pollfd watched{small, POLLIN, 0};
            if (poll(&watched, 1, 5000) != 1) {
                hung = true;
                break;
            }
            char answer = 0;
            ASSERT_EQ(recv(small, &answer, 1, 0), 1);
            ASSERT_EQ(answer, asked);
        }
        released = true;
        writer.join();
        EXPECT_FALSE(hung) << "after " << answered << " answers";
        // Takes a late answer in, so the relay sees an orderly end.
        shutdown(small, SHUT_WR);
        EXPECT_TRUE(WaitForPeerClose(small, 5s));
        close(bulk);
        close(small);
        EXPECT_EQ(errors_, 0);
    }
    ExpectNothingLeft();
}

// The local sockets whose writes have been seen waiting for the server's window.
std::set<std::string> SocketsWithWaitingWrites() {
    std::set<std::string> sockets;
    for (const std::string& line : CapturedLogLines()) {
        size_t at = line.find("(Soc:");
        if (at != std::string::npos && line.find("RETRY AGAIN") != std::string::npos) {
            sockets.insert(line.substr(at, line.find(')', at) - at));
        }
    }
    return sockets;
}

TEST_F(SshTunnelPushbackTest, StoppingWithWritesWaitingTakesOneCloseLimitNotOneEach) {
    std::atomic<bool> released{false};
    std::string why;
    ASSERT_TRUE(service_.Start(
        SshdFixture::kPtpIpPort, [&](int socket) { ReadOnceReleased(socket, released); }, &why))
        << why;
    constexpr int kHeld = 3;
    int held[kHeld];
    std::vector<std::thread> writers;
    {
        // Writes that wait are healthy here for as long as the test runs.
        LibSsh2Wrapper::TimeLimits limits = AnsweringServerLimits();
        limits.channelWrite = 600s;
        // Long enough that the slack below covers a loaded machine's join and closes, and two
        // limits in a row still overrun it.
        limits.channelClose = 8s;
        LibSsh2Wrapper wrapper(&logger_, limits);
        const int port = 52630;
        StartTunnel(wrapper, port);
        for (int& socket : held) {
            socket = ConnectLoopback(port);
            ASSERT_GE(socket, 0);
        }
        for (int i = 0; i < kHeld; ++i) {
            writers.emplace_back([&, i] {
                std::vector<char> bytes = Pattern(8u << 20, 20 + i);
                SendAll(held[i], bytes.data(), bytes.size());
            });
        }
        // The server holds each channel's close until its service has read what it was sent,
        // which these services never do while the tunnel runs. Two are enough to tell one close
        // limit from one per channel; a loaded machine may take its time over the rest.
        const auto giveUp = std::chrono::steady_clock::now() + 60s;
        while (SocketsWithWaitingWrites().size() < 2 && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_GE(SocketsWithWaitingWrites().size(), 2u);
        Watchdog watchdog(limits.channelClose * 7 / 4, [&] {
            released = true;  // lets the server confirm the closes, so the test ends
        });
        wrapper.StopTunnel();
        EXPECT_FALSE(watchdog.Stop()) << "a close limit per channel";
        released = true;
        for (int socket : held) {
            shutdown(socket, SHUT_RDWR);
        }
        for (std::thread& writer : writers) {
            writer.join();
        }
        for (int socket : held) {
            close(socket);
        }
        EXPECT_EQ(errors_, 0);
    }
    ExpectNothingLeft();
}

// The plan of one connection in the random test: the service's block sizes, which add up to
// the bytes the client sends, so every block is answered.
std::vector<size_t> BlockPlan(uint32_t seed, size_t total) {
    std::mt19937 random(seed);
    std::vector<size_t> blocks;
    for (size_t planned = 0; planned < total;) {
        // Sizes spread from one byte to a few MiB, beyond the server's window.
        size_t size = size_t{1} << std::uniform_int_distribution<int>(0, 23)(random);
        size = std::min(size + std::uniform_int_distribution<size_t>(0, size)(random),
                        total - planned);
        blocks.push_back(size);
        planned += size;
    }
    return blocks;
}

// A pause of a few milliseconds once in a while: far below the tunnel's 1 s send limit.
void MaybePause(std::mt19937& random) {
    if (std::uniform_int_distribution<int>(0, 7)(random) == 0) {
        poll(nullptr, 0, std::uniform_int_distribution<int>(0, 15)(random));
    }
}

size_t PieceSize(std::mt19937& random) {
    return std::uniform_int_distribution<size_t>(
        1, size_t{1} << std::uniform_int_distribution<int>(0, 18)(random))(random);
}

// The service of the random test: the connection's first 4 bytes are its seed; then each block
// of the seed's plan is read whole and answered in pieces of random size with random pauses.
void AnswerRandomBlocks(int socket, size_t total) {
    uint32_t seed = 0;
    if (ReadFull(socket, reinterpret_cast<char*>(&seed), sizeof(seed)) != sizeof(seed)) {
        return;
    }
    std::mt19937 random(seed ^ 0x5eedu);
    std::vector<char> block;
    for (size_t size : BlockPlan(seed, total)) {
        block.resize(size);
        if (ReadFull(socket, block.data(), size) != size) {
            return;
        }
        for (size_t sent = 0; sent < size;) {
            size_t piece = std::min(PieceSize(random), size - sent);
            if (!SendAll(socket, block.data() + sent, piece)) {
                return;
            }
            sent += piece;
            MaybePause(random);
        }
    }
}

// The client of the random test: writes on one thread and reads on another, each in pieces of
// random size with random pauses; true when every byte came back as it was sent.
bool RandomRoundTrip(int socket, uint32_t seed, size_t total) {
    std::vector<char> sent = Pattern(total, seed);
    bool sendOk = SendAll(socket, &seed, sizeof(seed));
    std::thread writer([&] {
        std::mt19937 random(seed ^ 0x717eu);
        for (size_t done = 0; sendOk && done < total;) {
            size_t piece = std::min(PieceSize(random), total - done);
            sendOk = SendAll(socket, sent.data() + done, piece);
            done += piece;
            MaybePause(random);
        }
    });
    std::mt19937 random(seed ^ 0x4eadu);
    std::vector<char> received(total);
    size_t got = 0;
    while (got < total) {
        ssize_t n =
            recv(socket, received.data() + got, std::min(PieceSize(random), total - got), 0);
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
        MaybePause(random);
    }
    if (got < total) {
        shutdown(socket, SHUT_RDWR);  // lets a blocked writer give up
    }
    writer.join();
    return sendOk && got == total && received == sent;
}

// The client's receive buffers in the random test, one connection each: a small one fills while
// the client pauses, and the relay keeps what its socket does not take.
constexpr int kReceiveBuffers[] = {0, 4096, 16384};

uint32_t BaseSeed() {
    const char* given = std::getenv("TAMOR_SSH_PUSHBACK_SEED");
    return given != nullptr ? static_cast<uint32_t>(std::strtoul(given, nullptr, 10)) : 1;
}

TEST_F(SshTunnelPushbackTest, RandomPiecesAndPausesBothWaysOnSeveralConnectionsArriveByteExact) {
    constexpr size_t kPerConnection = 16u << 20;
    constexpr int kConnections = 3;
    std::string why;
    ASSERT_TRUE(service_.Start(
        SshdFixture::kPtpIpPort, [](int socket) { AnswerRandomBlocks(socket, kPerConnection); },
        &why))
        << why;
    const uint32_t base = BaseSeed();
    SCOPED_TRACE("TAMOR_SSH_PUSHBACK_SEED=" + std::to_string(base));
    {
        LibSsh2Wrapper wrapper(&logger_, AnsweringServerLimits());
        const int port = 52610;
        StartTunnel(wrapper, port);
        int sockets[kConnections];
        for (int i = 0; i < kConnections; ++i) {
            sockets[i] =
                ConnectLoopback(port, kReceiveBuffers[(base + i) % std::size(kReceiveBuffers)]);
            ASSERT_GE(sockets[i], 0);
        }
        Watchdog watchdog(180s, [&] {
            for (int socket : sockets) {
                shutdown(socket, SHUT_RDWR);
            }
        });
        bool exact[kConnections] = {};
        std::vector<std::thread> clients;
        for (int i = 0; i < kConnections; ++i) {
            clients.emplace_back([&, i] {
                exact[i] = RandomRoundTrip(sockets[i], base * 16 + static_cast<uint32_t>(i),
                                           kPerConnection);
            });
        }
        for (std::thread& client : clients) {
            client.join();
        }
        EXPECT_FALSE(watchdog.Stop());
        for (int i = 0; i < kConnections; ++i) {
            EXPECT_TRUE(exact[i]) << "connection " << i;
            close(sockets[i]);
        }
        EXPECT_EQ(errors_, 0);
        // The small buffers did fill: the relay held bytes for a local socket.
        EXPECT_GT(CountLogLines("send. WAIT FOR ROOM"), 0);
    }
    ExpectNothingLeft();
}

}  // namespace
