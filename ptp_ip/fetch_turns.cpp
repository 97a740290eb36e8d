/*
 * Schedules many fetches on a limited number of sockets as a pure state machine: the caller
 * reports times and socket events, and acts on each returned TurnAction. Every fetch starts queued
 * on document 0. admit hands out free sockets in queue order, and a fetch then cycles through
 * Connecting, Pausing and Reading until endDocument moves it to document 1 on the same socket, and
 * finally to Fetched, or end marks it Failed. The counters holding_, parked_ and ended_ are kept
 * in step by admit, yieldOrWait and end. After every Wait the caller asks waitEnd, and calls
 * timedOut if that time passes with no event.
 */
#include "ptp_ip/fetch_turns.h"

#include <algorithm>

FetchTurns::FetchTurns(uint32_t fetches, const TurnLimits& limits)
    : limits_(limits), fetches_(fetches) {
    // Fetches are queued in id order, so the lowest ids get the first sockets.
    for (uint32_t id = 0; id < fetches; ++id) {
        startDocument(fetches_[id], 0);
        queue_.push_back(id);
    }
}

void FetchTurns::startDocument(Fetch& fetch, uint32_t document) {
    fetch.document = document;
    fetch.connectLeftMs = limits_.connectMs;
    fetch.readsLeft = limits_.readTries;
    fetch.tryLeftMs = limits_.receiveMs;
    fetch.endsOnlyAtClose = false;
}

void FetchTurns::startWait(Fetch& fetch, FetchStage stage, int64_t nowMs) {
    fetch.stage = stage;
    fetch.waitStartMs = nowMs;
}

std::vector<uint32_t> FetchTurns::admit(int64_t nowMs) {
    std::vector<uint32_t> started;
    // Only queued fetches fail here. Fetches that hold a socket end through their own timedOut,
    // since waitEnd caps every wait except a pause at the deadline.
    if (nowMs >= limits_.deadlineMs) {
        for (uint32_t id : queue_) {
            fetches_[id].stage = FetchStage::Failed;
            ++ended_;
        }
        queue_.clear();
        parked_ = 0;
        return started;
    }
    while (holding_ < limits_.sockets && !queue_.empty()) {
        const uint32_t id = queue_.front();
        queue_.pop_front();
        Fetch& fetch = fetches_[id];
        // A fetch that comes back on document 1 kept a parked first answer, so it frees its
        // parking place.
        if (fetch.document == 1)
            --parked_;
        // The slice doubles with each turn and is capped at receiveMs: with 250 and 3000, the
        // turns get 250, 500, 1000, 2000, then 3000. The shift is held to 20 so it stays bounded.
        fetch.sliceMs = std::min(limits_.receiveMs,
                                 limits_.firstSliceMs << std::min(fetch.turns, uint32_t(20)));
        ++fetch.turns;
        fetch.endsOnlyAtClose = false;  // a new connection, a new answer
        ++holding_;
        startWait(fetch, FetchStage::Connecting, nowMs);
        started.push_back(id);
    }
    return started;
}

int64_t FetchTurns::waitEnd(uint32_t id) const {
    const Fetch& fetch = fetches_[id];
    int64_t end = limits_.deadlineMs;
    switch (fetch.stage) {
        case FetchStage::Pausing:
            // The pause ends even past the deadline; the deadline is looked at after it.
            return fetch.waitStartMs + limits_.readPauseMs;
        case FetchStage::Connecting:
            // A wait ends at the earliest of three times: the deadline, the stage's remaining
            // budget and the turn's slice. For example, a wait started at 1000 with connectLeftMs
            // 2750 and slice 500 ends at 1500.
            end = std::min(end, fetch.waitStartMs + fetch.connectLeftMs);
            break;
        case FetchStage::Reading:
            end = std::min(end, fetch.waitStartMs + fetch.tryLeftMs);
            break;
        default:
            return end;
    }
    return std::min(end, fetch.waitStartMs + fetch.sliceMs);
}

TurnAction FetchTurns::connected(uint32_t id, int64_t nowMs) {
    Fetch& fetch = fetches_[id];
    // The connect budget belongs to the document and carries across yields, so the time spent is
    // taken from it.
    fetch.connectLeftMs -= nowMs - fetch.waitStartMs;
    startWait(fetch, FetchStage::Pausing, nowMs);
    return TurnAction::Wait;
}

TurnAction FetchTurns::received(uint32_t id, int64_t nowMs, bool answerEnded,
                                bool endsOnlyAtClose) {
    Fetch& fetch = fetches_[id];
    fetch.endsOnlyAtClose = endsOnlyAtClose;
    // Each receive uses up one read and gives the next read a fresh try budget.
    --fetch.readsLeft;
    fetch.tryLeftMs = limits_.receiveMs;
    if (answerEnded || fetch.readsLeft <= 0)
        return endDocument(id, nowMs);
    startWait(fetch, FetchStage::Pausing, nowMs);
    return TurnAction::Wait;
}

TurnAction FetchTurns::timedOut(uint32_t id, int64_t nowMs) {
    Fetch& fetch = fetches_[id];
    const int64_t waited = nowMs - fetch.waitStartMs;
    const bool pastDeadline = nowMs >= limits_.deadlineMs;
    switch (fetch.stage) {
        case FetchStage::Pausing:
            if (pastDeadline)
                return endDocument(id, nowMs);
            startWait(fetch, FetchStage::Reading, nowMs);
            return TurnAction::Wait;
        case FetchStage::Connecting:
            // A connect that yields keeps its reduced budget: 3000 with 250 waited leaves 2750 for
            // later turns.
            fetch.connectLeftMs -= waited;
            if (pastDeadline || fetch.connectLeftMs <= 0)
                return end(id, FetchStage::Failed, TurnAction::Fail);
            return yieldOrWait(id, nowMs);
        case FetchStage::Reading:
            fetch.tryLeftMs -= waited;
            if (pastDeadline)
                return endDocument(id, nowMs);
            if (fetch.tryLeftMs <= 0) {
                // A try that ran out is a read that got nothing.
                fetch.tryLeftMs = limits_.receiveMs;
                if (--fetch.readsLeft <= 0)
                    return endDocument(id, nowMs);
                // With nobody queued, the next read follows a pause instead of a yield.
                if (queue_.empty()) {
                    startWait(fetch, FetchStage::Pausing, nowMs);
                    return TurnAction::Wait;
                }
            }
            // An answer that only the close could end is taken as ended here rather than yielded
            // and asked for again.
            if (fetch.endsOnlyAtClose && !queue_.empty())
                return endDocument(id, nowMs);
            return yieldOrWait(id, nowMs);
        default:
            return TurnAction::Wait;
    }
}

TurnAction FetchTurns::yieldOrWait(uint32_t id, int64_t nowMs) {
    Fetch& fetch = fetches_[id];
    if (queue_.empty()) {
        // Nobody waits for the socket: the wait goes on, looked at again after a slice.
        fetch.waitStartMs = nowMs;
        return TurnAction::Wait;
    }
    // The budgets were already reduced by timedOut, so the fetch resumes later with what is left.
    fetch.stage = FetchStage::Queued;
    if (fetch.document == 1 && parked_ < limits_.parked)
        ++parked_;
    else if (fetch.document == 1)
        startDocument(fetch, 0);  // no room to keep the first answer: it is asked for again
    --holding_;
    queue_.push_back(id);
    return TurnAction::Yield;
}

// Moving to document 1 keeps the socket, so holding_ is unchanged. The budgets and endsOnlyAtClose
// are reset, but turns (and so the slice growth) are not.
TurnAction FetchTurns::endDocument(uint32_t id, int64_t nowMs) {
    Fetch& fetch = fetches_[id];
    if (fetch.document == 1)
        return end(id, FetchStage::Fetched, TurnAction::Fetched);
    // Past the deadline the second connection could not even be tried.
    if (nowMs >= limits_.deadlineMs)
        return end(id, FetchStage::Failed, TurnAction::Fail);
    startDocument(fetch, 1);
    startWait(fetch, FetchStage::Connecting, nowMs);
    return TurnAction::NextDocument;
}

TurnAction FetchTurns::abandon(uint32_t id) {
    return end(id, FetchStage::Failed, TurnAction::Fail);
}

// Every ending path frees one socket and counts one ended fetch, so the fetch must be holding a
// socket.
TurnAction FetchTurns::end(uint32_t id, FetchStage stage, TurnAction action) {
    fetches_[id].stage = stage;
    --holding_;
    ++ended_;
    return action;
}
