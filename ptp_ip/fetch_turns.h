// Turns of many description fetches on a fixed number of sockets. A fetch holds a socket for
// both of its documents, but a wait without progress ends its turn once a slice has passed and
// another fetch is queued: it gives up the socket and goes to the back of the queue with what
// is left of its connect and read budget. Silent or never-accepting servers thus share the
// sockets in turns and cannot keep an answering camera waiting behind them. An answer that only
// the close could end, and that the camera keeps open, ends at such a wait instead: asked for
// again it would come back the same, and would wait out every read try in turns.
// Pure: the caller carries out each step on a socket and reports what happened and when.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

enum class FetchStage : uint8_t {
    Queued,      // waits for a socket
    Connecting,  // connect in progress; waits for the socket to turn writable
    Pausing,     // the pause before a read
    Reading,     // waits for bytes
    Fetched,     // both documents read
    Failed,      // ended undescribed
};

// What the caller does with the fetch's socket after a step.
enum class TurnAction : uint8_t {
    Wait,          // keep it; wait as stage() and waitEnd() say
    NextDocument,  // the first document is read: close it and connect for the second
    Fetched,       // both documents are read: close it and describe the camera
    Yield,         // close it; the fetch is queued again. When document() is still 1 the
                   // first answer waits with it (parked), else it is asked for again
    Fail,          // close it; the fetch ends undescribed
};

struct TurnLimits {
    uint32_t sockets = 1;        // fetches holding a socket at once
    int64_t connectMs = 3000;    // waiting for one document's connection, over all its turns
    int64_t receiveMs = 3000;    // one read try
    int readTries = 10;          // reads per document
    int64_t readPauseMs = 10;    // before each read
    int64_t firstSliceMs = 250;  // a turn's wait without progress; doubles each turn, up to
                                 // receiveMs
    uint32_t parked = 0;         // queued fetches that may keep a first answer
    int64_t deadlineMs = 0;      // nothing waits past it
};

class FetchTurns {
  public:
    FetchTurns(uint32_t fetches, const TurnLimits& limits);

    // Gives the free sockets to queued fetches, in queue order; each then connects for its
    // document. Past the deadline every queued fetch fails instead.
    std::vector<uint32_t> admit(int64_t nowMs);

    FetchStage stage(uint32_t id) const { return fetches_[id].stage; }
    uint32_t document(uint32_t id) const { return fetches_[id].document; }
    // When the current wait ends without an event (connect, pause or read wait).
    int64_t waitEnd(uint32_t id) const;
    uint32_t holding() const { return holding_; }
    uint32_t parked() const { return parked_; }
    bool finished() const { return ended_ == fetches_.size(); }

    // The connection is made and the request sent.
    TurnAction connected(uint32_t id, int64_t nowMs);
    // One receive happened; `answerEnded` when the answer is whole, the buffer full or the
    // server closed; `endsOnlyAtClose` when it has a body but states no length or chunks.
    TurnAction received(uint32_t id, int64_t nowMs, bool answerEnded, bool endsOnlyAtClose = false);
    // waitEnd() came without an event.
    TurnAction timedOut(uint32_t id, int64_t nowMs);
    // The caller ends the fetch (refused connect, unsent request, empty first answer).
    TurnAction abandon(uint32_t id);

  private:
    struct Fetch {
        FetchStage stage = FetchStage::Queued;
        uint32_t document = 0;
        int64_t connectLeftMs = 0;
        int readsLeft = 0;
        int64_t tryLeftMs = 0;  // of the current read try
        int64_t waitStartMs = 0;
        int64_t sliceMs = 0;  // of the current turn
        uint32_t turns = 0;
        bool endsOnlyAtClose = false;  // the answer on the current connection
    };

    void startDocument(Fetch& fetch, uint32_t document);
    void startWait(Fetch& fetch, FetchStage stage, int64_t nowMs);
    TurnAction endDocument(uint32_t id, int64_t nowMs);
    TurnAction end(uint32_t id, FetchStage stage, TurnAction action);
    TurnAction yieldOrWait(uint32_t id, int64_t nowMs);

    const TurnLimits limits_;
    std::vector<Fetch> fetches_;
    std::deque<uint32_t> queue_;
    uint32_t holding_ = 0;
    uint32_t parked_ = 0;  // queued fetches of a second document
    size_t ended_ = 0;
};
