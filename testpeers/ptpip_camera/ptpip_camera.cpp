/*
 * Runs a PTP/IP camera on loopback on top of the camera model. An accept thread gives each
 * connection its own thread, and the first packet decides whether that thread serves commands
 * (type 1) or events (type 3). The command side parses each operation and checks it along with any
 * host data phase. It then lets the model execute the operation and answers with Data and Response
 * packets, bent by the model's faults and by Knobs, which it rereads every transaction. The event
 * side forwards model events and handles probes. Wherever both locks are held, eventWriteMutex_ is
 * taken before mutex_.
 */
#include "testpeers/ptpip_camera/ptpip_camera.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace tamor::ptpipsim {

namespace {

// Generated bytes repeat every kPatternPeriod positions. kMaxHostPacket caps one host Data packet
// and the buffer reserved for a host data phase.
constexpr uint64_t kPatternPeriod = 4093;
constexpr uint32_t kMaxHostPacket = 256u * 1024 * 1024;

// Little-endian readers, the byte order of every PTP/IP field.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint64_t le64(const uint8_t* p) {
    return le32(p) | uint64_t(le32(p + 4)) << 32;
}

// packet() needs the first four bytes to be the length placeholder that packetOf writes.
struct Out {
    std::vector<uint8_t> b;
    Out& u16(uint16_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
        return *this;
    }
    Out& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    Out& u64(uint64_t v) {
        u32(uint32_t(v));
        return u32(uint32_t(v >> 32));
    }
    Out& raw(const uint8_t* p, size_t n) {
        b.insert(b.end(), p, p + n);
        return *this;
    }
    // Sets the leading length field once the packet is complete.
    std::vector<uint8_t> packet() {
        // The length counts the whole packet, header included: packetOf(13).packet() gives 8 bytes
        // whose length field is 8.
        uint32_t n = uint32_t(b.size());
        for (int i = 0; i < 4; ++i)
            b[i] = uint8_t(n >> (8 * i));
        return std::move(b);
    }
};

Out packetOf(uint32_t type) {
    Out o;
    o.u32(0).u32(type);
    return o;
}

// One period plus 4 MiB, built once. Byte i depends only on i mod kPatternPeriod, so any run of up
// to 4 MiB at any offset is a slice of this buffer starting at offset mod kPatternPeriod.
const std::vector<uint8_t>& pattern() {
    static const std::vector<uint8_t> p = [] {
        std::vector<uint8_t> v(kPatternPeriod + 4 * 1024 * 1024);
        fillGenerated(v.data(), v.size(), 0);
        return v;
    }();
    return p;
}

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// While set, the connection thread's writes are collected here instead of sent (a drip).
thread_local std::vector<uint8_t>* capture = nullptr;

}  // namespace

// Example: i = 1 gives 38, and i = 4093 wraps back to 7, the value at i = 0. Results above 255
// keep only their low byte.
uint8_t generatedByte(uint64_t i) {
    return uint8_t((i % kPatternPeriod) * 31 + 7);
}

void fillGenerated(uint8_t* out, size_t n, uint64_t offset) {
    for (size_t i = 0; i < n; ++i)
        out[i] = generatedByte(offset + i);
}

PtpIpCamera::PtpIpCamera(camsim::CameraModel& model, uint16_t port) : model_(model), port_(port) {}

PtpIpCamera::~PtpIpCamera() {
    stop();
}

bool PtpIpCamera::start() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listenFd_ < 0)
        return false;
    int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port_);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(listenFd_, 8) != 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    // With port 0 the kernel picks the port, and getsockname reads it back so port() reports the
    // one in use.
    socklen_t len = sizeof sa;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    // Cleared so that a camera stopped earlier can be started again.
    stopping_ = false;
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return true;
}

// The accept thread is joined first, so no connection thread can be added after the swap. shutdown
// then wakes each connection's reads and writes, so each thread closes its own descriptor before
// it is joined. The listener closes last.
void PtpIpCamera::stop() {
    if (listenFd_ < 0)
        return;
    stopping_ = true;
    if (acceptThread_.joinable())
        acceptThread_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : openFds_)
            ::shutdown(fd, SHUT_RDWR);
        threads.swap(connectionThreads_);
    }
    for (auto& t : threads)
        t.join();
    ::close(listenFd_);
    listenFd_ = -1;
}

// Connection threads copy the knobs at each transaction, so a change takes effect from the next
// operation.
void PtpIpCamera::setKnobs(const Knobs& knobs) {
    std::lock_guard<std::mutex> lock(mutex_);
    knobs_ = knobs;
}

Knobs PtpIpCamera::knobs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return knobs_;
}

// The model gets only the filename; the size lives in generated_, which answer consults.
void PtpIpCamera::addGeneratedObject(uint32_t handle, uint64_t size, const std::string& name) {
    camsim::StoredObject object;
    object.info.filename = name;
    model_.putObject(handle, object);
    std::lock_guard<std::mutex> lock(mutex_);
    generated_[handle] = size;
}

std::vector<InitRequest> PtpIpCamera::initRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return initRequests_;
}

std::vector<uint16_t> PtpIpCamera::unansweredOperations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return unanswered_;
}

std::vector<std::string> PtpIpCamera::violations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return violations_;
}

void PtpIpCamera::violation(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    violations_.push_back(what);
}

// Uses shutdown rather than close, because each connection thread still owns and closes its
// descriptor, so the number is not reused while that thread is using it.
void PtpIpCamera::dropConnections() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : openFds_)
        ::shutdown(fd, SHUT_RDWR);
}

// The 50 ms poll lets the loop see stopping_. TCP_NODELAY sends small packets at once. Descriptors
// and threads are registered under mutex_ so that stop and dropConnections see them.
void PtpIpCamera::acceptLoop() {
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0)
            continue;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard<std::mutex> lock(mutex_);
        openFds_.push_back(fd);
        connectionThreads_.emplace_back([this, fd] { serveConnection(fd); });
    }
}

namespace {

// Reads exactly n bytes, giving up when the camera stops or the host closes.
bool readExact(int fd, uint8_t* out, size_t n, const std::atomic<bool>& stopping) {
    size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        // stopping is checked after every poll, even when data is ready, so a stop ends the read
        // within about 50 ms. A recv result of 0 means the host closed.
        int ready = ::poll(&p, 1, 50);
        if (stopping)
            return false;
        if (ready <= 0)
            continue;
        ssize_t r = ::recv(fd, out + got, n - got, 0);
        if (r <= 0)
            return false;
        got += size_t(r);
    }
    return true;
}

}  // namespace

// The first packet must be 8 to 4096 bytes long. Type 1 makes a command connection and type 3 an
// event connection; anything else is noted and the connection closes.
void PtpIpCamera::serveConnection(int fd) {
    uint8_t head[8];
    bool isEvent = false;
    if (readExact(fd, head, 8, stopping_)) {
        uint32_t length = le32(head);
        uint32_t type = le32(head + 4);
        if (length < 8 || length > 4096) {
            violation("first packet length " + std::to_string(length));
        } else {
            std::vector<uint8_t> packet(head, head + 8);
            packet.resize(length);
            if (readExact(fd, packet.data() + 8, length - 8, stopping_)) {
                if (type == 1)
                    serveCommand(fd, packet);
                else if (type == 3) {
                    isEvent = true;
                    serveEvent(fd, packet);
                } else
                    violation("first packet type " + std::to_string(type));
            }
        }
    }
    // A probe or raw event write takes the event descriptor under eventWriteMutex_ and sends
    // after letting mutex_ go: the event descriptor is closed under both, so no such write can
    // reach it once closed, or reach another connection that reuses its number.
    std::unique_lock<std::mutex> writes(eventWriteMutex_, std::defer_lock);
    // Same lock order as sendEventBytes and sendProbeRequest, so the two locks cannot deadlock.
    if (isEvent)
        writes.lock();
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = openFds_.begin(); it != openFds_.end(); ++it) {
        if (*it == fd) {
            openFds_.erase(it);
            break;
        }
    }
    if (eventFd_ == fd)
        eventFd_ = -1;
    ::close(fd);
}

// While capture is set, the bytes go into the buffer and the call never fails. Otherwise
// trickleBytes splits the write, and there is a pause between pieces but none after the last.
// Example: 10 bytes with trickleBytes 4 go out as 4, 4 and 2. EINTR retries; zero or any other
// error returns false.
bool PtpIpCamera::sendBytes(int fd, const uint8_t* p, size_t n, const Knobs& k) {
    if (capture) {
        capture->insert(capture->end(), p, p + n);
        return true;
    }
    size_t piece = k.trickleBytes ? k.trickleBytes : n;
    size_t sent = 0;
    while (sent < n) {
        size_t want = std::min(piece, n - sent);
        ssize_t r = ::send(fd, p + sent, want, MSG_NOSIGNAL);
        if (r <= 0) {
            if (r < 0 && errno == EINTR)
                continue;
            return false;
        }
        sent += size_t(r);
        if (k.trickleBytes && k.trickleDelayMs && sent < n)
            sleepMs(k.trickleDelayMs);
    }
    return true;
}

void PtpIpCamera::serveCommand(int fd, const std::vector<uint8_t>& init) {
    InitRequest request;
    request.length = uint32_t(init.size());
    // 30 bytes is the smallest valid request: an 8-byte header, a 16-byte GUID, a 2-byte name
    // terminator and a 4-byte version.
    if (init.size() < 30) {
        violation("Init Command Request too short");
        return;
    }
    std::memcpy(request.guid, init.data() + 8, 16);
    size_t at = 24;
    bool terminated = false;
    // The name is read as UTF-16 units up to a zero unit, and exactly the 4-byte version must
    // follow it. A mismatch is only noted; the request is still recorded and answered.
    while (at + 2 <= init.size()) {
        uint16_t unit = le16(init.data() + at);
        at += 2;
        if (unit == 0) {
            terminated = true;
            break;
        }
        request.name.push_back(char16_t(unit));
    }
    if (!terminated || at + 4 != init.size())
        violation("Init Command Request name or length");
    if (at + 4 <= init.size())
        request.version = le32(init.data() + at);
    if (request.version != 0x00010000)
        violation("protocol version");
    uint32_t number;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        initRequests_.push_back(request);
        // Connection numbers start at 1, rise by one for each Init Command Request, and are
        // returned in the Ack.
        number = nextConnectionNumber_++;
    }
    Knobs k = knobs();
    if (k.silentInitCommand) {
        uint8_t sink[256];
        // Swallows the host's bytes one at a time until the host closes or the camera stops, and
        // answers nothing.
        while (!stopping_ && readExact(fd, sink, 1, stopping_)) {
        }
        return;
    }
    if (k.initFailReason) {
        // Init Fail is type 5 and carries the reason; the connection then ends.
        auto fail = packetOf(5).u32(*k.initFailReason).packet();
        sendBytes(fd, fail.data(), fail.size(), k);
        return;
    }
    for (int waited = 0; waited < k.ackDelayMs && !stopping_; waited += 10)
        sleepMs(10);
    // The Ack (type 2) carries the connection number, the GUID, "QX-1" in UTF-16 with a
    // terminator, and version 1.0. That is 42 bytes, so with ackPieces 3 it goes out as three
    // 14-byte writes 30 ms apart.
    Out ack = packetOf(2);
    ack.u32(number);
    static const uint8_t kCameraGuid[16] = {0xC0, 0xFF, 0xEE, 1, 2,  3,  4,  5,
                                            6,    7,    8,    9, 10, 11, 12, 13};
    ack.raw(kCameraGuid, 16);
    for (char c : std::string("QX-1"))
        ack.u16(uint16_t(c));
    ack.u16(0).u32(0x00010000);
    auto ackBytes = ack.packet();
    int pieces = std::max(1, k.ackPieces);
    size_t each = (ackBytes.size() + pieces - 1) / pieces;
    for (size_t off = 0; off < ackBytes.size(); off += each) {
        if (!sendBytes(fd, ackBytes.data() + off, std::min(each, ackBytes.size() - off), k))
            return;
        if (pieces > 1)
            sleepMs(30);
    }
    // Counted only once the whole Ack has been sent.
    ++commandConnections_;

    uint32_t lastTid = 0;
    bool first = true;
    for (;;) {
        uint8_t head[8];
        if (!readExact(fd, head, 8, stopping_))
            return;
        uint32_t length = le32(head);
        uint32_t type = le32(head + 4);
        // Operation Request (type 6): 18 fixed bytes (header, flag, code, transaction id) plus up
        // to five 4-byte parameters. Valid lengths are therefore 18, 22 and so on up to 38, and
        // body holds the largest, 30 bytes.
        if (type != 6 || length < 18 || length > 38 || (length - 18) % 4 != 0) {
            violation("command packet type " + std::to_string(type) + " length " +
                      std::to_string(length));
            return;
        }
        uint8_t body[30];
        if (!readExact(fd, body, length - 8, stopping_))
            return;
        camsim::Operation op;
        uint32_t flag = le32(body);
        op.code = le16(body + 4);
        op.transactionId = le32(body + 6);
        for (uint32_t i = 0; i < (length - 18) / 4; ++i)
            op.params.push_back(le32(body + 10 + 4 * i));
        // Only flag 2 starts a host data phase. Other values are noted, and the operation is
        // served without one.
        if (flag != 1 && flag != 2)
            violation("data-phase flag " + std::to_string(flag));
        // Transaction ids must rise by exactly one on this connection; the first one is accepted
        // as it is.
        if (!first && op.transactionId != lastTid + 1)
            violation("transaction id " + std::to_string(op.transactionId) + " after " +
                      std::to_string(lastTid));
        first = false;
        lastTid = op.transactionId;
        k = knobs();
        // Returning here closes this connection. closeEventOnOp instead shuts the event connection
        // and keeps serving.
        if (k.closeCommandOnOp == op.code)
            return;
        if (k.closeEventOnOp == op.code) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (eventFd_ >= 0)
                ::shutdown(eventFd_, SHUT_RDWR);
        }
        if (flag == 2 && k.stallDataOutOp == op.code) {
            ++stalledDataPhases_;
            // The host's data is never read; the thread idles until stop.
            while (!stopping_)
                sleepMs(10);
            return;
        }
        if (flag == 2) {
            // Start Data, Data packets up to the total, End Data.
            uint8_t sd[20];
            if (!readExact(fd, sd, 20, stopping_))
                return;
            // Start Data (type 9, 20 bytes) carries the transaction id and the 64-bit total the
            // host announces.
            if (le32(sd) != 20 || le32(sd + 4) != 9 || le32(sd + 8) != op.transactionId) {
                violation("Start Data malformed");
                return;
            }
            uint64_t total = le64(sd + 12);
            op.hasDataOut = true;
            // The reserve is capped so a huge announced total does not allocate it all up front.
            op.dataOut.reserve(size_t(std::min<uint64_t>(total, kMaxHostPacket)));
            for (;;) {
                uint8_t dh[12];
                if (!readExact(fd, dh, 12, stopping_))
                    return;
                uint32_t dl = le32(dh), dt = le32(dh + 4);
                // Each packet must be Data (10) or End Data (12), with a 12-byte header that
                // carries this transaction id.
                if (dl < 12 || le32(dh + 8) != op.transactionId || (dt != 10 && dt != 12)) {
                    violation("data packet malformed");
                    return;
                }
                if (dt == 12) {
                    if (dl != 12)
                        violation("End Data with payload");
                    break;
                }
                if (op.dataOut.size() + (dl - 12) > total || dl - 12 > kMaxHostPacket) {
                    violation("data beyond the announced total");
                    return;
                }
                // In pieces, so the camera keeps reading while it grows its buffer.
                for (size_t left = dl - 12; left > 0;) {
                    // Example: a 2.5 MiB payload is read as 1 MiB, 1 MiB and 0.5 MiB, and dataOut
                    // grows by each piece just before it is read.
                    size_t piece = std::min<size_t>(left, 1 << 20);
                    size_t at0 = op.dataOut.size();
                    op.dataOut.resize(at0 + piece);
                    if (!readExact(fd, op.dataOut.data() + at0, piece, stopping_))
                        return;
                    left -= piece;
                }
            }
            // A short phase is only noted; the operation is still executed.
            if (op.dataOut.size() != total)
                violation("data phase shorter than announced");
        }
        if (k.silentAfterInit) {
            std::lock_guard<std::mutex> lock(mutex_);
            // Requests keep being read and checked, but each code is only recorded and never
            // answered.
            unanswered_.push_back(op.code);
            continue;
        }
        if (k.dripOp != 0 && k.dripOp == op.code) {
            std::vector<uint8_t> whole;
            // capture is thread-local, so only this answer's writes land in whole. The result of
            // answer is kept, so an answer that ends the connection still ends it after the drip.
            capture = &whole;
            const bool more = answer(fd, op, k);
            capture = nullptr;
            if (!drip(fd, whole, k.dripDelayMs) || !more)
                return;
            continue;
        }
        if (!answer(fd, op, k))
            return;
    }
}

// The counters are reset per drip and updated per byte so other threads can watch. The delay is
// slept in steps of at most 10 ms, so 25 ms becomes 10, 10 and 5, and it ends early on stop.
bool PtpIpCamera::drip(int fd, const std::vector<uint8_t>& bytes, int delayMs) {
    dripped_ = 0;
    dripLeft_ = bytes.size();
    for (uint8_t b : bytes) {
        if (stopping_ || ::send(fd, &b, 1, MSG_NOSIGNAL) != 1)
            return false;
        ++dripped_;
        --dripLeft_;
        for (int waited = 0; waited < delayMs && !stopping_; waited += 10)
            sleepMs(std::min(10, delayMs - waited));
    }
    return true;
}

bool PtpIpCamera::sendDataIn(int fd, uint32_t tid, const camsim::Answer& a,
                             const GeneratedRange& range, const Knobs& k,
                             const camsim::Fault& fault) {
    // Bytes of the data phase: a range of a generated object or the model's answer.
    const bool generated = range.on;
    // total is announced in Start Data whether the bytes come from the pattern or from the model's
    // dataIn.
    const uint64_t total = generated ? range.length : a.dataIn.size();
    {
        auto sd = packetOf(9).u32(tid).u64(total).packet();
        if (!sendBytes(fd, sd.data(), sd.size(), k))
            return false;
        uint64_t deliver = total;
        // ShortData sends at most fault.amount bytes, and then neither End Data nor a Response.
        if (fault.kind == camsim::FaultKind::ShortData)
            deliver = std::min(total, fault.amount);
        // A payload of 0 is treated as 1 so the loop always advances.
        const size_t payload = std::max<size_t>(1, k.dataPacketPayload);
        for (uint64_t off = 0; off < deliver;) {
            size_t n = size_t(std::min<uint64_t>(payload, deliver - off));
            auto dh = packetOf(10).u32(tid).packet();
            // The header is built empty, then its length field is set to 12 plus the payload that
            // follows.
            uint32_t len = uint32_t(12 + n);
            for (int i = 0; i < 4; ++i)
                dh[i] = uint8_t(len >> (8 * i));
            // Runs of up to 4 MiB point into the pattern: offset 5000 starts at 5000 mod 4093 =
            // 907, whose bytes match those from 5000 on. Longer runs are generated into tmp.
            const uint8_t* src = generated && n <= pattern().size() - kPatternPeriod
                                     ? pattern().data() + (range.offset + off) % kPatternPeriod
                                     : nullptr;
            std::vector<uint8_t> tmp;
            if (generated && !src) {
                tmp.resize(n);
                fillGenerated(tmp.data(), n, range.offset + off);
                src = tmp.data();
            }
            if (!generated)
                src = a.dataIn.data() + off;
            // Trickle and capture need every byte to pass through sendBytes; otherwise the header
            // and payload share one sendmsg.
            if (k.trickleBytes || capture) {
                if (!sendBytes(fd, dh.data(), dh.size(), k) || !sendBytes(fd, src, n, k))
                    return false;
            } else {
                iovec iov[2] = {{dh.data(), dh.size()}, {const_cast<uint8_t*>(src), n}};
                size_t want = dh.size() + n, sent = 0;
                while (sent < want) {
                    iovec rest[2];
                    int cnt = 0;
                    // After a partial write, the iovecs are rebuilt past the bytes already sent.
                    // With a 12-byte header, 100 payload bytes and sent = 20, what remains is 92
                    // payload bytes starting at payload byte 8.
                    size_t skip = sent;
                    for (auto& v : iov) {
                        if (skip >= v.iov_len) {
                            skip -= v.iov_len;
                            continue;
                        }
                        rest[cnt++] = {static_cast<uint8_t*>(v.iov_base) + skip, v.iov_len - skip};
                        skip = 0;
                    }
                    msghdr m{};
                    m.msg_iov = rest;
                    m.msg_iovlen = size_t(cnt);
                    ssize_t r = ::sendmsg(fd, &m, MSG_NOSIGNAL);
                    if (r <= 0) {
                        if (r < 0 && errno == EINTR)
                            continue;
                        return false;
                    }
                    sent += size_t(r);
                }
            }
            off += n;
        }
        if (fault.kind == camsim::FaultKind::ShortData)
            return true;
        // SurplusData adds one Data packet of fault.amount bytes of 0xEE beyond the announced
        // total, before End Data.
        if (fault.kind == camsim::FaultKind::SurplusData && fault.amount > 0) {
            std::vector<uint8_t> extra(size_t(fault.amount), 0xEE);
            auto dh = packetOf(10).u32(tid).raw(extra.data(), extra.size()).packet();
            if (!sendBytes(fd, dh.data(), dh.size(), k))
                return false;
        }
        auto ed = packetOf(12).u32(tid).packet();
        return sendBytes(fd, ed.data(), ed.size(), k);
    }
}

// Silence and Stall drop everything from the fault's phase on. At Command or DataOut the model
// does not even execute the operation. Returning true keeps serving; false ends the connection.
bool PtpIpCamera::answer(int fd, const camsim::Operation& op, const Knobs& k) {
    camsim::Fault fault = model_.takeFault(op.code);
    using camsim::FaultKind;
    using camsim::Phase;
    if (fault.kind == FaultKind::Unplug) {
        dropConnections();
        return false;
    }
    bool silent = fault.kind == FaultKind::Silence || fault.kind == FaultKind::Stall;
    if (silent && (fault.phase == Phase::Command || fault.phase == Phase::DataOut))
        return true;
    const uint16_t code = op.code;
    const uint32_t tid = op.transactionId;
    uint32_t handle = op.params.empty() ? 0 : op.params[0];
    std::optional<camsim::Answer> a = model_.execute(op);
    // The model may decline to answer, and then nothing is sent.
    if (!a)
        return true;
    if (k.rawBeforeAnswerOp == code && !k.rawBeforeAnswer.empty()) {
        if (!sendBytes(fd, k.rawBeforeAnswer.data(), k.rawBeforeAnswer.size(), k))
            return false;
        if (k.rawInsteadOfAnswer)
            return true;
    }
    if (silent && fault.phase == Phase::DataIn)
        return true;
    if (fault.kind == FaultKind::StaleResponse) {
        // A Response with code OK and the previous transaction id goes out ahead of the real
        // answer.
        auto stale = packetOf(7).u16(camsim::rc::OK).u32(tid - 1).packet();
        if (!sendBytes(fd, stale.data(), stale.size(), k))
            return false;
    }
    if (fault.kind == FaultKind::ZeroLengthPackets) {
        // Sends fault.amount Data packets that are bare 12-byte headers, ahead of Start Data.
        for (uint64_t i = 0; i < fault.amount; ++i) {
            auto z = packetOf(10).u32(tid).packet();
            if (!sendBytes(fd, z.data(), z.size(), k))
                return false;
        }
    }
    // Reads of generated objects: the bytes come from the generator, not from the model.
    GeneratedRange range;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = generated_.find(handle);
        if (it != generated_.end()) {
            const uint64_t size = it->second;
            // Missing parameters read as 0. GetPartialObject clips the length to what remains:
            // with size 1000, offset 900 and 500 requested, the range is 100 bytes from 900. An
            // offset past the size leaves the model's answer unchanged.
            auto p = [&](size_t i) -> uint64_t { return i < op.params.size() ? op.params[i] : 0; };
            if (code == camsim::op::GetObject && a->responseCode == camsim::rc::OK) {
                range = {true, 0, size};
            } else if (code == camsim::op::GetPartialObject && p(1) <= size) {
                range = {true, p(1), std::min(p(2), size - p(1))};
            } else if (code == camsim::op::GetPartialLargeObject && (p(1) | p(2) << 32) <= size) {
                uint64_t offset = p(1) | p(2) << 32;
                range = {true, offset, std::min(p(3), size - offset)};
            }
            // A generated range always answers OK, whatever the model's code was.
            if (range.on)
                a->responseCode = camsim::rc::OK;
        }
    }
    if (code == camsim::op::GetObjectInfo && a->hasDataIn) {
        // Generated objects report their generated size.
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = generated_.find(handle);
        // Overwrites the 32-bit field at byte 8 of the model's dataset with the generated size,
        // capped at UINT32_MAX.
        if (it != generated_.end() && a->dataIn.size() >= 12) {
            auto bytes = a->dataIn.toVector();
            uint32_t size = uint32_t(std::min<uint64_t>(it->second, UINT32_MAX));
            for (int i = 0; i < 4; ++i)
                bytes[8 + i] = uint8_t(size >> (8 * i));
            a->dataIn = camsim::SharedBytes(std::move(bytes));
        }
    }
    if (a->hasDataIn || range.on) {
        if (!sendDataIn(fd, tid, *a, range, k, fault))
            return false;
        // After the cut-off data phase, no Response follows.
        if (fault.kind == FaultKind::ShortData)
            return true;
    }
    if (silent && fault.phase == Phase::Response)
        return true;
    // Response (type 7): the code, the transaction id, then the model's parameters.
    Out r = packetOf(7);
    r.u16(a->responseCode).u32(tid);
    for (uint32_t p : a->params)
        r.u32(p);
    auto response = r.packet();
    return sendBytes(fd, response.data(), response.size(), k);
}

// eventFd_ is read under mutex_ while eventWriteMutex_ is held, so the descriptor cannot be closed
// between that read and the send. With no event connection, nothing is sent.
void PtpIpCamera::sendEventBytes(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(eventWriteMutex_);
    int fd;
    {
        std::lock_guard<std::mutex> l(mutex_);
        fd = eventFd_;
    }
    if (fd >= 0)
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// Same locking as sendEventBytes. A Probe Request is a bare 8-byte packet of type 13.
void PtpIpCamera::sendProbeRequest() {
    std::lock_guard<std::mutex> lock(eventWriteMutex_);
    int fd;
    {
        std::lock_guard<std::mutex> l(mutex_);
        fd = eventFd_;
    }
    if (fd < 0)
        return;
    auto probe = packetOf(13).packet();
    ::send(fd, probe.data(), probe.size(), MSG_NOSIGNAL);
}

// The request must be 12 bytes: the header plus the connection number from the command Ack, kept
// for eventInitConnectionNumber.
void PtpIpCamera::serveEvent(int fd, const std::vector<uint8_t>& init) {
    if (init.size() != 12)
        violation("Init Event Request length");
    eventInitNumber_ = init.size() >= 12 ? le32(init.data() + 8) : 0;
    Knobs k = knobs();
    if (k.silentInitEvent) {
        uint8_t sink[1];
        while (!stopping_ && readExact(fd, sink, 1, stopping_)) {
        }
        return;
    }
    if (k.initFailOnEvent) {
        // Init Fail with reason 7 goes out, and then the Ack anyway.
        auto fail = packetOf(5).u32(7).packet();
        sendBytes(fd, fail.data(), fail.size(), k);
    }
    auto ack = packetOf(4).packet();
    if (!sendBytes(fd, ack.data(), ack.size(), k))
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // eventFd_ is published only after the Ack, so writes from other threads start after the
        // handshake.
        eventFd_ = fd;
    }
    eventOpen_ = true;
    while (!stopping_) {
        // Events from the model go first, as Event packets (type 8) with at most three parameters.
        // Each is sent under eventWriteMutex_ so it does not interleave with probes or raw writes.
        while (auto ev = model_.takeEvent()) {
            Out e = packetOf(8);
            e.u16(ev->code).u32(ev->transactionId);
            for (size_t i = 0; i < ev->params.size() && i < 3; ++i)
                e.u32(ev->params[i]);
            auto bytes = e.packet();
            std::lock_guard<std::mutex> lock(eventWriteMutex_);
            ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0)
            continue;
        uint8_t head[8];
        // MSG_WAITALL waits for the whole header; a short read or a close ends the loop.
        ssize_t r = ::recv(fd, head, 8, MSG_WAITALL);
        if (r != 8)
            break;
        uint32_t length = le32(head), type = le32(head + 4);
        // Only bare 8-byte Probe Requests (13) or Probe Responses (14) are accepted here.
        if (length != 8 || (type != 13 && type != 14)) {
            violation("event connection packet type " + std::to_string(type));
            break;
        }
        if (type == 13) {
            ++probeRequests_;
            if (knobs().answerProbes) {
                auto resp = packetOf(14).packet();
                std::lock_guard<std::mutex> lock(eventWriteMutex_);
                ::send(fd, resp.data(), resp.size(), MSG_NOSIGNAL);
            }
        } else {
            ++probeResponses_;
        }
    }
    // serveConnection then clears eventFd_ and closes the descriptor.
    eventOpen_ = false;
}

}  // namespace tamor::ptpipsim
