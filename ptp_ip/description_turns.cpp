/*
 * Runs every target's two-document description fetch on the caller's thread as a single poll loop.
 * FetchTurns decides each fetch's stage, its wait end, and which fetches are admitted or yield.
 * TurnsLoop owns the sockets in Slots, does the connect, send and recv steps, reports each event
 * to FetchTurns, and carries out the TurnAction it returns. A fetch that yields while on its
 * second document keeps its device answer in parked_ until it is admitted again. Each finished
 * fetch hands both answers to the describe callback under its target index.
 */
#include "ptp_ip/description_turns.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <unordered_map>

#include "ptp_ip/fetch_turns.h"
#include "ptp_ip/http_answer_end.h"

namespace {

// Upper bound on sockets held at once, however high the descriptor limit.
constexpr uint32_t kSocketCeiling = 256;
constexpr uint32_t kDescriptorShare = 4;  // of the process's descriptor limit
constexpr int64_t kFirstSliceMs = 250;
// Second-document fetches that may wait in the queue, each keeping its first answer.
constexpr uint32_t kParkedAnswers = 1024;

// One socket and the fetch that holds it.
struct Slot {
    // Set to -1 whenever the slot has no open socket.
    int fd = -1;
    uint32_t id = 0;
    bool used = false;
    bool handled = false;  // in this round of the loop
    // Indexed by document number: 0 holds the device answer, 1 the imaging answer.
    HttpAnswer answers[2];
};

class TurnsLoop {
  public:
    TurnsLoop(const std::vector<DescriptionTarget>& targets, const DescriptionFetchLimits& limits,
              uint32_t sockets, const DescribeAnswers& describe)
        : targets_(targets),
          describe_(describe),
          turns_(uint32_t(targets.size()), turnLimits(limits, sockets)),
          slots_(sockets) {
        // Filled in reverse so that free_.back() hands out slot 0 first.
        for (uint32_t i = sockets; i > 0; --i)
            free_.push_back(i - 1);
    }

    ~TurnsLoop() {
        for (Slot& slot : slots_)
            closeSocket(slot);
    }

    void run() {
        std::vector<pollfd> watched;
        std::vector<uint32_t> owners;
        for (;;) {
            int64_t now = descriptionClockMs();
            // Admission happens before the finished check, so fetches waiting for a slot are
            // started before the loop can end.
            admit(now);
            if (turns_.finished())
                return;
            watched.clear();
            owners.clear();
            int64_t wake = INT64_MAX;
            for (uint32_t s = 0; s < slots_.size(); ++s) {
                Slot& slot = slots_[s];
                if (!slot.used)
                    continue;
                slot.handled = false;
                // The earliest wait end among all fetches in slots sets the poll time-out.
                wake = std::min(wake, turns_.waitEnd(slot.id));
                const FetchStage stage = turns_.stage(slot.id);
                if (slot.fd >= 0 &&
                    (stage == FetchStage::Connecting || stage == FetchStage::Reading)) {
                    watched.push_back(
                        {slot.fd, short(stage == FetchStage::Connecting ? POLLOUT : POLLIN), 0});
                    owners.push_back(s);
                }
            }
            // No slot is in use: the fetches just admitted all ended at once.
            if (wake == INT64_MAX)
                continue;  // every fetch admitted ended at once: admit the next ones
            // For example, a wait end at 5300 ms with now at 5000 ms polls for 300 ms; a wait end
            // already past polls with 0.
            const int64_t timeout = std::clamp<int64_t>(wake - now, 0, INT_MAX);
            if (poll(watched.data(), watched.size(), int(timeout)) < 0 && errno != EINTR)
                return;  // cannot happen with valid descriptors; the destructor closes them
            now = descriptionClockMs();
            for (size_t i = 0; i < watched.size(); ++i) {
                if (watched[i].revents == 0)
                    continue;
                Slot& slot = slots_[owners[i]];
                slot.handled = true;
                // During Connecting a writable socket means the connect finished, so the request
                // is sent.
                if (turns_.stage(slot.id) == FetchStage::Connecting)
                    sendRequest(slot, now);  // writable counts as connected
                else
                    receive(slot, now);
            }
            // Slots that had no event this round and whose wait has ended time out; a slot
            // admitted this round is marked handled and skipped.
            for (Slot& slot : slots_) {
                if (slot.used && !slot.handled && turns_.waitEnd(slot.id) <= now)
                    timedOut(slot, now);
            }
        }
    }

  private:
    static TurnLimits turnLimits(const DescriptionFetchLimits& limits, uint32_t sockets) {
        TurnLimits turn;
        turn.sockets = sockets;
        // Zero limits become 1 ms, as in the single fetch.
        turn.connectMs = std::max<int64_t>(limits.connect.count(), 1);
        turn.receiveMs = std::max<int64_t>(limits.receive.count(), 1);
        turn.readTries = kDescriptionReadTries;
        turn.readPauseMs = kDescriptionReadPause.count();
        turn.firstSliceMs = kFirstSliceMs;
        turn.parked = kParkedAnswers;
        turn.deadlineMs = limits.deadlineMs;
        return turn;
    }

    static void closeSocket(Slot& slot) {
        if (slot.fd >= 0)
            close(slot.fd);
        slot.fd = -1;
    }

    void admit(int64_t now) {
        for (uint32_t id : turns_.admit(now)) {
            // The fetch takes the slot at the back of free_, the one most recently released.
            Slot& slot = slots_[free_.back()];
            free_.pop_back();
            slot.used = true;
            slot.handled = true;
            slot.id = id;
            if (turns_.document(id) == 1) {
                auto parked = parked_.find(id);
                // A fetch resuming its second document gets back the device answer parked when it
                // yielded.
                slot.answers[0] = *parked->second;
                parked_.erase(parked);
            }
            connect(slot, now);
        }
    }

    void release(Slot& slot) {
        closeSocket(slot);
        slot.used = false;
        // The slot's index comes from its position in slots_.
        free_.push_back(uint32_t(&slot - slots_.data()));
    }

    // Opens the socket for the fetch's document and starts the connect. A socket that cannot
    // be made now is tried again when the connect wait ends.
    void connect(Slot& slot, int64_t now) {
        const uint32_t document = turns_.document(slot.id);
        // Only the current document's answer is reset, so the device answer survives into the
        // second document.
        slot.answers[document].bytes.fill('\0');
        slot.answers[document].count = 0;
        slot.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (slot.fd < 0)
            return;
        // Keep-alive is set only for the device document, as the single fetch does.
        if (document == 0) {
            const int on = 1;
            setsockopt(slot.fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(targets_[slot.id].port);
        address.sin_addr.s_addr = targets_[slot.id].ip;
        // An immediate connect skips the wait and sends at once.
        if (::connect(slot.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            sendRequest(slot, now);
        else if (errno != EINPROGRESS)
            apply(slot, turns_.abandon(slot.id), now);
    }

    void sendRequest(Slot& slot, int64_t now) {
        const DescriptionTarget& target = targets_[slot.id];
        char host[16];
        formatDotted(target.ip, host);
        char request[1024];
        const int length = formatDescriptionRequest(
            request, descriptionPath(turns_.document(slot.id)), host, target.port);
        // A failed send still reads: the camera may have answered already.
        if (length == 0 || send(slot.fd, request, size_t(length), MSG_NOSIGNAL) == 0) {
            apply(slot, turns_.abandon(slot.id), now);
            return;
        }
        apply(slot, turns_.connected(slot.id, now), now);
    }

    void receive(Slot& slot, int64_t now) {
        HttpAnswer& answer = slot.answers[turns_.document(slot.id)];
        const ssize_t received = recv(slot.fd, answer.bytes.data() + answer.count,
                                      HttpAnswer::kCapacity - answer.count, 0);
        if (received > 0)
            answer.count += size_t(received);
        const std::string_view text(answer.bytes.data(), answer.count);
        const bool ended =
            received == 0 || answer.count >= HttpAnswer::kCapacity || httpAnswerComplete(text);
        // The answer's end and whether it can end only when the camera closes are both reported,
        // so FetchTurns can choose what happens next.
        apply(slot, turns_.received(slot.id, now, ended, httpAnswerEndsOnlyAtClose(text)), now);
    }

    void timedOut(Slot& slot, int64_t now) {
        const TurnAction action = turns_.timedOut(slot.id, now);
        // No socket could be created earlier, so a connect wait that ends with Wait makes a fresh
        // attempt.
        if (action == TurnAction::Wait && slot.fd < 0 &&
            turns_.stage(slot.id) == FetchStage::Connecting) {
            connect(slot, now);
            return;
        }
        apply(slot, action, now);
    }

    void apply(Slot& slot, TurnAction action, int64_t now) {
        switch (action) {
            case TurnAction::Wait:
                return;
            // The device document ended; the same slot opens a new socket for the imaging
            // document.
            case TurnAction::NextDocument:
                closeSocket(slot);
                // Without a first answer there is nothing to describe.
                if (slot.answers[0].count == 0)
                    apply(slot, turns_.abandon(slot.id), now);
                else
                    connect(slot, now);
                return;
            case TurnAction::Fetched:
                closeSocket(slot);
                // The callback receives the target index, since fetch ids are target positions.
                describe_(slot.id, slot.answers[0], slot.answers[1]);
                release(slot);
                return;
            case TurnAction::Yield:
                // Only a fetch on its second document keeps its device answer; one yielding on the
                // first starts over when admitted again.
                if (turns_.document(slot.id) == 1)
                    parked_[slot.id] = std::make_unique<HttpAnswer>(slot.answers[0]);
                release(slot);
                return;
            case TurnAction::Fail:
                release(slot);
                return;
        }
    }

    const std::vector<DescriptionTarget>& targets_;
    const DescribeAnswers& describe_;
    FetchTurns turns_;
    std::vector<Slot> slots_;
    std::vector<uint32_t> free_;
    std::unordered_map<uint32_t, std::unique_ptr<HttpAnswer>> parked_;
};

}  // namespace

uint32_t descriptionSocketCap() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kSocketCeiling;
    // A descriptor limit of 1024 gives 256 and 400 gives 100, while 2 gives 0 and is raised to 1.
    return uint32_t(std::clamp<rlim_t>(limit.rlim_cur / kDescriptorShare, 1, kSocketCeiling));
}

void fetchDescriptionsInTurns(const std::vector<DescriptionTarget>& targets,
                              const DescriptionFetchLimits& limits, uint32_t sockets,
                              const DescribeAnswers& describe) {
    if (targets.empty())
        return;
    // A socket count of 0 is raised to 1 so the loop always has a slot.
    TurnsLoop loop(targets, limits, std::max<uint32_t>(sockets, 1), describe);
    loop.run();
}
