// The turns of many description fetches on a few sockets, driven on a simulated clock: case
// tests for the turn rules, and seeded random networks of healthy, silent, never-accepting,
// slow, dripping, closing and open-ended description servers against what must always hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "ptp_ip/fetch_turns.h"

namespace {

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

TurnLimits limitsFor(uint32_t sockets, int64_t deadlineMs = 66200) {
    TurnLimits limits;
    limits.sockets = sockets;
    limits.parked = 4;
    limits.deadlineMs = deadlineMs;
    return limits;
}

// How a simulated description server behaves on every connection it gets.
enum class Server {
    Healthy,
    Silent,
    NeverAccepting,
    Refusing,
    Slow,
    Dripping,
    Closing,
    FirstOnly,  // answers the device description, never the imaging one
    OpenEnded,  // answers in full without a length and keeps the connection open
};

struct ServerPlan {
    Server kind = Server::Healthy;
    int64_t connectMs = 0;  // until the connection is made
    int64_t answerMs = 0;   // Healthy, Slow: from the connection to the whole answer
    int64_t dripMs = 0;     // Dripping: between two pieces that never make a whole answer
};

// What the caller of FetchTurns does, on a simulated clock: the poll loop of the enumeration
// with simulated sockets. Records what the invariants need.
class Network {
  public:
    Network(std::vector<ServerPlan> plans, const TurnLimits& limits)
        : plans_(std::move(plans)),
          limits_(limits),
          turns_(uint32_t(plans_.size()), limits),
          fetches_(plans_.size()) {}

    // Runs until every fetch has ended; false when it took more steps than any run can need.
    bool run(uint64_t stepLimit = 5'000'000) {
        for (uint64_t step = 0; step < stepLimit; ++step) {
            for (uint32_t id : turns_.admit(now_))
                admitted(id);
            checkAlways();
            if (turns_.finished())
                return true;
            int64_t next = kNever;
            for (uint32_t id : active())
                next = std::min({next, turns_.waitEnd(id), readyAt(id)});
            if (next == kNever)
                continue;  // every fetch admitted ended at once: admit the next ones
            now_ = std::max(now_, next);
            std::vector<uint32_t> handled;
            for (uint32_t id : active()) {
                if (readyAt(id) <= now_) {
                    handled.push_back(id);
                    ready(id);
                }
            }
            for (uint32_t id : active()) {
                if (std::find(handled.begin(), handled.end(), id) != handled.end() ||
                    turns_.waitEnd(id) > now_)
                    continue;
                if (turns_.stage(id) == FetchStage::Connecting)
                    noteConnectWait(id);
                apply(id, turns_.timedOut(id, now_));
            }
        }
        return false;
    }

    const FetchTurns& turns() const { return turns_; }
    int64_t now() const { return now_; }
    std::vector<uint32_t> firstTurnOrder() const { return firstTurnOrder_; }
    uint32_t maxHolding() const { return maxHolding_; }
    int64_t lastHoldMs() const { return lastHoldMs_; }
    // Receives and connect waiting of one document, the most over every fetch.
    int maxReadsPerDocument() const { return maxReads_; }
    int64_t maxConnectWaitMs() const { return maxConnectWait_; }
    uint32_t turnsOf(uint32_t id) const { return fetches_[id].turns; }

  private:
    struct Fetch {
        bool holding = false;
        int64_t connectionAt = 0;  // when the current connection was asked for
        int64_t lastReadAt = 0;
        bool answered = false;  // the current connection gave its answer
        uint32_t firstAnswerBytes = 0;
        uint32_t turns = 0;
        int reads = 0;              // of the current document
        int64_t connectWaited = 0;  // of the current document, over its turns
        uint32_t document = 0;
        int64_t connectWaitFrom = 0;
    };

    std::vector<uint32_t> active() const {
        std::vector<uint32_t> ids;
        for (uint32_t id = 0; id < fetches_.size(); ++id) {
            if (fetches_[id].holding)
                ids.push_back(id);
        }
        return ids;
    }

    void admitted(uint32_t id) {
        Fetch& fetch = fetches_[id];
        if (fetch.turns++ == 0)
            firstTurnOrder_.push_back(id);
        fetch.holding = true;
        startConnection(id);
    }

    void startDocument(uint32_t id) {
        Fetch& fetch = fetches_[id];
        fetch.document = turns_.document(id);
        fetch.reads = 0;
        fetch.connectWaited = 0;
    }

    void startConnection(uint32_t id) {
        Fetch& fetch = fetches_[id];
        if (turns_.document(id) != fetch.document || fetch.turns == 1)
            startDocument(id);
        fetch.connectionAt = now_;
        fetch.connectWaitFrom = now_;
        fetch.answered = false;
        if (plans_[id].kind == Server::Refusing)
            apply(id, turns_.abandon(id));
    }

    // When the simulated socket turns ready for what the fetch waits for.
    int64_t readyAt(uint32_t id) const {
        const Fetch& fetch = fetches_[id];
        const ServerPlan& plan = plans_[id];
        switch (turns_.stage(id)) {
            case FetchStage::Connecting:
                return plan.kind == Server::NeverAccepting ? kNever
                                                           : fetch.connectionAt + plan.connectMs;
            case FetchStage::Reading:
                switch (plan.kind) {
                    case Server::Healthy:
                    case Server::Slow:
                    case Server::OpenEnded:
                        return fetch.answered ? kNever
                                              : fetch.connectionAt + plan.connectMs + plan.answerMs;
                    case Server::Dripping:
                        return std::max(fetch.lastReadAt, fetch.connectionAt) + plan.dripMs;
                    case Server::Closing:
                        return fetch.connectionAt;
                    case Server::FirstOnly:
                        return fetch.document == 0 && !fetch.answered
                                   ? fetch.connectionAt + plan.connectMs + plan.answerMs
                                   : kNever;
                    default:
                        return kNever;
                }
            default:
                return kNever;
        }
    }

    void ready(uint32_t id) {
        Fetch& fetch = fetches_[id];
        if (turns_.stage(id) == FetchStage::Connecting) {
            noteConnectWait(id);
            apply(id, turns_.connected(id, now_));
            return;
        }
        ++fetch.reads;
        maxReads_ = std::max(maxReads_, fetch.reads);
        fetch.lastReadAt = now_;
        const Server kind = plans_[id].kind;
        const bool whole = kind == Server::Healthy || kind == Server::Slow ||
                           (kind == Server::FirstOnly && fetch.document == 0);
        const bool openEnded = kind == Server::OpenEnded;
        fetch.answered = whole || openEnded;
        if (fetch.document == 0 && kind != Server::Closing)
            fetch.firstAnswerBytes += 100;
        apply(id, turns_.received(id, now_, whole || kind == Server::Closing, openEnded));
    }

    // Connect waiting of the document so far, up to now.
    void noteConnectWait(uint32_t id) {
        Fetch& fetch = fetches_[id];
        fetch.connectWaited += now_ - fetch.connectWaitFrom;
        fetch.connectWaitFrom = now_;
        maxConnectWait_ = std::max(maxConnectWait_, fetch.connectWaited);
    }

    void apply(uint32_t id, TurnAction action) {
        Fetch& fetch = fetches_[id];
        switch (action) {
            case TurnAction::Wait:
                return;
            case TurnAction::NextDocument:
                if (fetch.firstAnswerBytes == 0) {
                    apply(id, turns_.abandon(id));
                    return;
                }
                startConnection(id);
                return;
            case TurnAction::Yield:
                if (turns_.document(id) == 0)
                    fetch.firstAnswerBytes = 0;  // asked for again on the next turn
                [[fallthrough]];
            case TurnAction::Fetched:
            case TurnAction::Fail:
                fetch.holding = false;
                lastHoldMs_ = std::max(lastHoldMs_, now_);
                return;
        }
    }

    void checkAlways() {
        maxHolding_ = std::max(maxHolding_, turns_.holding());
        ASSERT_LE(turns_.holding(), limits_.sockets);
        ASSERT_LE(turns_.parked(), limits_.parked);
        ASSERT_EQ(turns_.holding(), uint32_t(active().size()));
    }

    const std::vector<ServerPlan> plans_;
    const TurnLimits limits_;
    FetchTurns turns_;
    std::vector<Fetch> fetches_;
    int64_t now_ = 0;
    std::vector<uint32_t> firstTurnOrder_;
    uint32_t maxHolding_ = 0;
    int64_t lastHoldMs_ = 0;
    int maxReads_ = 0;
    int64_t maxConnectWait_ = 0;
};

std::vector<uint32_t> ids(uint32_t count) {
    std::vector<uint32_t> all(count);
    for (uint32_t i = 0; i < count; ++i)
        all[i] = i;
    return all;
}

TEST(FetchTurns, ASilentFetchGivesItsSocketToAQueuedOneAfterASlice) {
    Network network({{Server::Silent}, {Server::Healthy}}, limitsFor(1));
    ASSERT_TRUE(network.run());
    EXPECT_EQ(network.turns().stage(0), FetchStage::Failed);  // nothing to describe
    EXPECT_EQ(network.turns().stage(1), FetchStage::Fetched);
    EXPECT_EQ(network.firstTurnOrder(), ids(2));
    EXPECT_EQ(network.turnsOf(1), 1u);
    EXPECT_GE(network.turnsOf(0), 2u);
}

// Alone, a silent fetch keeps its socket: ten tries of the whole receive limit for each
// document, as a single fetch reads.
TEST(FetchTurns, AloneASilentFetchWaitsOutEveryTryOnOneSocket) {
    Network network({{Server::Silent}}, limitsFor(1));
    ASSERT_TRUE(network.run());
    EXPECT_EQ(network.turnsOf(0), 1u);
    // 10 tries of a 10 ms pause and a 3 s wait; without an answer there is no second document.
    EXPECT_EQ(network.now(), 10 * 3010);
}

TEST(FetchTurns, ANeverAcceptingServerFailsOnceItsConnectBudgetIsSpent) {
    Network network({{Server::NeverAccepting}, {Server::NeverAccepting}}, limitsFor(1));
    ASSERT_TRUE(network.run());
    EXPECT_EQ(network.turns().stage(0), FetchStage::Failed);
    EXPECT_EQ(network.turns().stage(1), FetchStage::Failed);
    EXPECT_LE(network.maxConnectWaitMs(), 3000);
    // Shared in turns: both budgets spent in about the time of both.
    EXPECT_LE(network.now(), 6000);
}

TEST(FetchTurns, TheDeadlineEndsEveryFetchAndFailsTheQueue) {
    std::vector<ServerPlan> plans(5, {Server::Silent});
    plans.push_back({Server::Healthy});
    Network network(plans, limitsFor(1, 100));
    ASSERT_TRUE(network.run());
    EXPECT_LE(network.lastHoldMs(), 100 + 10);
    EXPECT_EQ(network.turns().stage(5), FetchStage::Failed);  // never got a turn in time
}

// Servers that answer the device description and never the imaging one: only as many wait in
// the queue with their first answer as the parked limit allows; the others ask again on their
// next turn, and a healthy camera behind them all is still read.
TEST(FetchTurns, SecondDocumentFetchesKeepTheirFirstAnswerOnlyUpToTheParkedLimit) {
    TurnLimits limits = limitsFor(2);
    limits.parked = 1;
    std::vector<ServerPlan> plans(6, {Server::FirstOnly});
    plans.push_back({Server::Healthy});
    Network network(plans, limits);
    ASSERT_TRUE(network.run());  // the parked limit is checked at every step
    EXPECT_EQ(network.turns().stage(6), FetchStage::Fetched);
}

// A camera that answers in full but keeps the connection open without stating a length, behind
// silent servers: asked again on every turn, its answer would wait out every read try in turns,
// long past the deadline. Once others wait, the answer it gave ends the document.
TEST(FetchTurns, AnOpenEndedAnswerEndsItsDocumentWhenOthersWait) {
    std::vector<ServerPlan> plans(40, {Server::Silent});
    plans.push_back({Server::OpenEnded});
    plans.push_back({Server::Silent});
    Network network(plans, limitsFor(2));
    ASSERT_TRUE(network.run());
    EXPECT_EQ(network.turns().stage(40), FetchStage::Fetched);
    EXPECT_EQ(network.turnsOf(40), 1u);
    EXPECT_EQ(network.maxReadsPerDocument(), 1);
}

// Seeded random networks: whatever the servers do, the sockets stay under the cap, no document
// gets more than ten reads or more than its connect time, nothing holds a socket past the
// deadline, the first turns follow the answers' order, and every healthy server is fetched.
TEST(FetchTurns, RandomNetworksKeepEveryRule) {
    const auto started = std::chrono::steady_clock::now();
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        auto pick = [&](int64_t low, int64_t high) {
            return std::uniform_int_distribution<int64_t>(low, high)(random);
        };
        const uint32_t sockets = uint32_t(pick(1, 24));
        // Few enough rounds of the queue that every first turn comes before the deadline even
        // when each fetch ahead holds its socket as long as a turn can last.
        const uint32_t count = uint32_t(pick(1, sockets * 10));
        std::vector<ServerPlan> plans;
        for (uint32_t i = 0; i < count; ++i) {
            ServerPlan plan;
            plan.kind = Server(pick(0, 8));
            plan.connectMs = pick(0, 5);
            plan.answerMs = plan.kind == Server::Slow ? pick(100, 2900) : pick(0, 20);
            plan.dripMs = pick(1, 4000);
            plans.push_back(plan);
        }
        TurnLimits limits = limitsFor(sockets);
        limits.parked = uint32_t(pick(0, 8));
        Network network(plans, limits);
        ASSERT_TRUE(network.run());
        ASSERT_LE(network.maxHolding(), sockets);
        EXPECT_LE(network.maxReadsPerDocument(), limits.readTries);
        EXPECT_LE(network.maxConnectWaitMs(), limits.connectMs);
        EXPECT_LE(network.lastHoldMs(), limits.deadlineMs + limits.readPauseMs);
        EXPECT_EQ(network.firstTurnOrder(), ids(count));
        for (uint32_t id = 0; id < count; ++id) {
            if (plans[id].kind == Server::Healthy || plans[id].kind == Server::OpenEnded) {
                EXPECT_EQ(network.turns().stage(id), FetchStage::Fetched) << "fetch " << id;
            }
            if (plans[id].kind == Server::Refusing || plans[id].kind == Server::NeverAccepting) {
                EXPECT_EQ(network.turns().stage(id), FetchStage::Failed) << "fetch " << id;
            }
        }
        // Watchdog: the whole table runs in well under a minute.
        ASSERT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    }
}

}  // namespace
