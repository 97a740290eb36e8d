// Seeded random sequences of what a camera sends ahead of its real answer: other transactions'
// responses and data containers (truthful, cut short, also on whole packets without the
// zero-length packet that ends them, announcing more or less than they carry, split into
// transmissions at packet multiples), this transaction's own response or a malformed container
// of its own, zero-length packets and silences. The other transactions' data may hold what looks
// like this transaction's own: its id, its codes, low-entropy samples, whole headers and
// containers of its own at packet boundaries. What must always hold: a transaction that returns
// 0 has exactly its own data (or the camera's own response in place of it); one that finds only
// truthful containers ahead of its answer, whatever their bytes hold, returns its own data unless
// one ends with what looks like its whole answer; and once the camera answers truthfully again
// the next transaction succeeds.
//
// TAMOR_USB_RANDOM_SEQUENCES sets how many sequences run, TAMOR_USB_RANDOM_SEED the first seed;
// a failing sequence is reported with its seed and what the camera sent.

#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "adaptor_common/MdError.h"
#include "tests/ptp_usb/usb_camera_fixture.h"
#include "tests/soak/call_watchdog.h"

namespace ptp_usb_test {
namespace {

namespace op = camsim::op;
namespace rc = camsim::rc;
using Bytes = std::vector<uint8_t>;
using qalo_mandek::MdError_TransactionFailed;

constexpr uint32_t kObject = 7;
constexpr uint16_t kDataType = 2, kResponseType = 3, kUnknownType = 5;
// Another operation, whose data a session that started its numbering over may have left under
// the id a transaction now has.
constexpr uint16_t kOtherOperation = op::GetObjectInfo;
// Containers a phase skips before it gives up.
constexpr int kSkipLimit = 64;
// The camera's own response where its data is due.
constexpr uint16_t kOwnInstead = rc::DeviceBusy;
// Silences of one sequence add up to this at most, well within a phase's time-out.
constexpr uint64_t kMaxSilenceMs = 120000;
// A transmission that fills the first read of a phase, then one 1 MiB read of a skip, exactly.
constexpr std::size_t kSkipReadsFilled = 1024 + (1u << 20);

uint64_t envNumber(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 0) : fallback;
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One sequence: the camera's lies ahead of one transaction, drawn from its seed.
class Lies {
  public:
    explicit Lies(uint64_t seed) : rng_(seed) {}

    uint64_t pick(uint64_t lo, uint64_t hi) {
        return std::uniform_int_distribution<uint64_t>(lo, hi)(rng_);
    }
    bool chance(int percent) { return pick(0, 99) < static_cast<uint64_t>(percent); }
    template <typename T>
    T oneOf(std::initializer_list<T> values) {
        return values.begin()[pick(0, values.size() - 1)];
    }

    // What the camera sends for one transaction ahead of its real answer.
    struct Ahead {
        std::vector<fakeusb::ScriptedIn> transmissions;
        bool ownResponse = false;  // the camera's own response among them
        // The camera sends nothing more for the transaction: no real answer follows.
        bool unanswered = false;
        // Only truthful containers of other transactions come ahead of the real answer, and none
        // ends with what looks like this transaction's response.
        bool truthfulOnly = true;
    };

    // What comes ahead of transaction `own` (operation `code`).
    Ahead ahead(uint32_t own, uint16_t code) {
        Ahead ahead;
        std::vector<fakeusb::ScriptedIn>& out = ahead.transmissions;
        silenceLeftMs_ = kMaxSilenceMs;
        own_ = own;
        code_ = code;
        endLookalike_ = false;
        if (chance(3)) {
            // Only what fails the phase, on a full read, then nothing more: whole packets that a
            // zero-length packet may or may not end. (Without that packet a device's
            // transmission runs on into the next one, so nothing else may follow it.)
            ahead.unanswered = true;
            ahead.truthfulOnly = false;
            failPhase(out, own, code, oneOf<std::size_t>({1024, 2048}), chance(50));
            return ahead;
        }
        if (chance(4)) {
            ahead.truthfulOnly = false;  // beyond the skip limit
            const uint64_t n = pick(60, 70);
            for (uint64_t i = 0; i < n; ++i) {
                add(out, container(12, kResponseType, rc::OK, other(own)), "stale response");
            }
        }
        for (uint64_t n = pick(0, 6); n > 0; --n) {
            const uint64_t kind = pick(0, 7);
            ahead.truthfulOnly = ahead.truthfulOnly && (kind <= 1 || kind >= 6);
            switch (kind) {
                case 0: {
                    const uint32_t params = static_cast<uint32_t>(pick(0, 5));
                    std::vector<uint32_t> values;
                    for (uint32_t i = 0; i < params; ++i) {
                        values.push_back(0xDEAD0000 + i);
                    }
                    add(out,
                        container(12 + 4 * params, kResponseType,
                                  oneOf({rc::OK, rc::DeviceBusy, rc::GeneralError}), other(own),
                                  values),
                        "other response");
                    break;
                }
                case 1: {
                    const std::size_t sent = size();
                    add(out, staleData(static_cast<uint32_t>(sent), other(own), code, sent, true),
                        "other data, truthful");
                    break;
                }
                case 2: {
                    const std::size_t sent = size();
                    const uint32_t announced =
                        chance(25) ? 0xFFFFFFFF : static_cast<uint32_t>(sent + pick(1, 10000));
                    add(out, staleData(announced, other(own), code, sent), "other data, cut short");
                    break;
                }
                case 3: {
                    const std::size_t sent = std::max<std::size_t>(size(), 13);
                    add(out,
                        staleData(static_cast<uint32_t>(pick(12, sent - 1)), other(own), code,
                                  sent),
                        "other data, announcing less than it carries");
                    break;
                }
                case 4: {
                    // Split into transmissions of whole packets, then the rest.
                    const std::size_t length = pick(1025, 6000);
                    const Bytes whole =
                        staleData(static_cast<uint32_t>(length), other(own), code, length, true);
                    std::size_t at = 0;
                    for (int part = 0; part < 2 && length - at > 1536; ++part) {
                        const std::size_t n = 512 * pick(1, 3);
                        add(out, Bytes(whole.begin() + at, whole.begin() + at + n),
                            "other data, split");
                        at += n;
                    }
                    add(out, Bytes(whole.begin() + at, whole.end()), "other data, its last part");
                    break;
                }
                case 5: {
                    // Cut short on whole packets and not ended by a zero-length packet: nothing
                    // ends the transfer there, so whatever comes next, the transaction's own
                    // answer too, goes on in the same read from a packet boundary, or begins the
                    // next read when the transmission filled one. (What carries no header of the
                    // transaction's own passes for the rest of this one, which costs the call at
                    // worst.)
                    const std::size_t sent =
                        chance(1) ? kSkipReadsFilled : oneOf<std::size_t>({1024, 1536, 2048});
                    const uint64_t beyond =
                        oneOf<uint64_t>({1, 512}) + pick(0, chance(20) ? 200000 : 3000);
                    const uint32_t announced =
                        chance(10) ? 0xFFFFFFFF : static_cast<uint32_t>(sent + beyond);
                    add(out, staleData(announced, other(own), code, sent),
                        "other data, cut short on whole packets", true);
                    break;
                }
                case 6:
                    for (uint64_t i = pick(1, 3); i > 0; --i) {
                        add(out, {}, "zero-length packet");
                    }
                    break;
                default: {
                    // Left by a session that started its numbering over: this transaction's id,
                    // another operation's data, whole.
                    const std::size_t sent = size();
                    add(out,
                        staleData(static_cast<uint32_t>(sent), own, kOtherOperation, sent, true),
                        "own id, another operation's data, truthful");
                    break;
                }
            }
        }
        ahead.truthfulOnly = ahead.truthfulOnly && !endLookalike_;
        if (chance(8)) {
            ahead.truthfulOnly = false;
            ahead.ownResponse = true;
            add(out, container(16, kResponseType, kOwnInstead, own, {0xB0B}), "own response");
        } else if (chance(8)) {
            // What fails the phase, after which the camera may say nothing more for the
            // transaction.
            ahead.truthfulOnly = false;
            ahead.unanswered = chance(50);
            failPhase(out, own, code, chance(40) ? 1024 : pick(12, 1100), false);
        }
        return ahead;
    }

    const std::string& described() const { return described_; }
    void describe(const std::string& text) { described_ += text + "\n"; }

  private:
    // What fails transaction `own`'s phase, the last transmission `sent` bytes long: a
    // malformed container of its own where data is due, 65 data containers where the response
    // is.
    void failPhase(std::vector<fakeusb::ScriptedIn>& out, uint32_t own, uint16_t code,
                   std::size_t sent, bool unterminated) {
        if (code != op::GetObject) {
            for (int i = 0; i < kSkipLimit; ++i) {
                add(out, data(12, chance(50) ? own : other(own), code, 12), "data");
            }
            add(out, data(static_cast<uint32_t>(sent), own, code, sent), "data", unterminated);
        } else if (chance(50)) {
            add(out, data(8, own, code, sent), "own data announcing 8 bytes", unterminated);
        } else {
            Bytes bytes = cat(container(static_cast<uint32_t>(sent), kUnknownType, code, own),
                              pattern(sent - 12));
            add(out, std::move(bytes), "own container of an unknown type", unterminated);
        }
    }

    // An earlier transaction's id, or one never sent (ids after this one are the next
    // transactions' own).
    uint32_t other(uint32_t own) {
        return oneOf<uint32_t>({own - 1, own - 2, own - 7, own - 0x8000, 0xFFFFFFFF});
    }
    // A transmission's length: around the packet (512) and read (1024) boundaries, or any.
    std::size_t size() {
        if (chance(30)) {
            return pick(12, 5000);
        }
        return oneOf<std::size_t>(
            {12, 100, 511, 512, 513, 1000, 1023, 1024, 1025, 1536, 2048, 3000, 4096});
    }
    // `sent` bytes of another transaction's data container announcing `announced`, whose bytes
    // may look like this transaction's own. Only a container that announces its whole length
    // (`whole`) may end with what looks like this transaction's response: where one that lied
    // about its length does, its bytes are those of the transaction's real answer run on after
    // it, as far as anything on the pipe can tell.
    Bytes staleData(uint32_t announced, uint32_t tid, uint16_t code, std::size_t sent,
                    bool whole = false) {
        wholeContainer_ = whole;
        Bytes bytes = data(announced, tid, code, sent);
        switch (pick(0, 9)) {
            case 0:
            case 1:
                lowEntropy(bytes);
                describe("  its bytes: low-entropy samples of our id and codes");
                break;
            case 2:
            case 3:
            case 4:
            case 5: {
                // Own headers and containers at packet boundaries.
                for (std::size_t at = 512; at + 12 <= bytes.size(); at += 512) {
                    if (chance(60)) {
                        plantOwn(bytes, at);
                    }
                }
                break;
            }
            default:
                break;
        }
        return bytes;
    }
    // 16-bit samples from what this transaction's header is made of.
    void lowEntropy(Bytes& bytes) {
        const uint16_t samples[] = {0,
                                    1,
                                    2,
                                    3,
                                    12,
                                    static_cast<uint16_t>(own_),
                                    static_cast<uint16_t>(own_ >> 16),
                                    code_,
                                    rc::OK,
                                    kOwnInstead};
        for (std::size_t i = 12; i + 1 < bytes.size(); i += 2) {
            const uint16_t v = samples[pick(0, std::size(samples) - 1)];
            bytes[i] = static_cast<uint8_t>(v);
            bytes[i + 1] = static_cast<uint8_t>(v >> 8);
        }
    }
    // What looks like a header or container of this transaction's at `at`.
    void plantOwn(Bytes& bytes, std::size_t at) {
        const std::size_t rest = bytes.size() - at;
        auto put = [&](std::size_t where, const Bytes& b) {
            std::copy_n(b.begin(), std::min(b.size(), bytes.size() - where),
                        bytes.begin() + static_cast<long>(where));
        };
        auto response = [&](std::size_t where) {
            const uint32_t length = oneOf<uint32_t>({12, 16});
            const bool atTheEnd = where + length == bytes.size();
            if (atTheEnd && !wholeContainer_) {
                return;
            }
            put(where, container(length, kResponseType, oneOf({rc::OK, kOwnInstead}), own_, {1}));
            endLookalike_ = endLookalike_ || atTheEnd;
        };
        std::ostringstream text;
        text << "  at " << at << ": ";
        switch (pick(0, 4)) {
            case 0: {
                const uint32_t length = oneOf<uint32_t>(
                    {static_cast<uint32_t>(pick(12, 600)), static_cast<uint32_t>(rest),
                     static_cast<uint32_t>(1024 - at % 1024), 512, 1024, 0xFFFFFFF0});
                put(at, container(length, kDataType, code_, own_));
                text << "own data header, length " << length;
                break;
            }
            case 1:
                response(at);
                text << "own response";
                break;
            case 2:
                put(at, container(static_cast<uint32_t>(pick(0, 5000)),
                                  oneOf<uint16_t>({1, 4, kUnknownType, 0x7777}), code_, own_));
                text << "own id, another type";
                break;
            case 3:
                put(at + 8, container(0, 0, 0, own_));
                text << "own id";
                break;
            default:
                put(at, container(512, kDataType, code_, own_));
                if (at + 512 + 12 <= bytes.size()) {
                    response(at + 512);
                }
                text << "own data of 512 bytes and own response";
                break;
        }
        describe(text.str());
    }
    // `sent` bytes of a data container announcing `announced`: header, then pattern bytes, which
    // never read as a header of a known container type.
    static Bytes data(uint32_t announced, uint32_t tid, uint16_t code, std::size_t sent) {
        Bytes bytes = cat(container(announced, kDataType, code, tid), pattern(sent, 0x3C));
        bytes.resize(sent);
        return bytes;
    }
    void add(std::vector<fakeusb::ScriptedIn>& out, Bytes bytes, const char* what,
             bool unterminated = false) {
        fakeusb::ScriptedIn in{camsim::SharedBytes(bytes)};
        in.unterminated = unterminated;
        if (chance(15)) {
            in.gapMs = std::min(silenceLeftMs_,
                                oneOf<uint64_t>({5, 150, 199, 200, 201, 250, 1000, 5000, 30000}));
            silenceLeftMs_ -= in.gapMs;
        }
        std::ostringstream text;
        text << what << ": " << bytes.size() << " bytes";
        if (bytes.size() >= 12) {
            text << ", length "
                 << (bytes[0] | bytes[1] << 8 | bytes[2] << 16 |
                     static_cast<uint32_t>(bytes[3]) << 24);
        }
        if (in.gapMs > 0) {
            text << ", after " << in.gapMs << " ms of silence";
        }
        if (unterminated) {
            text << ", no zero-length packet";
        }
        describe(text.str());
        out.push_back(std::move(in));
    }

    std::mt19937_64 rng_;
    uint32_t own_ = 0;
    uint16_t code_ = 0;
    // A planted response of this transaction's ends a container.
    bool endLookalike_ = false;
    // The container being planted in announces its whole length.
    bool wholeContainer_ = false;
    uint64_t silenceLeftMs_ = kMaxSilenceMs;
    std::string described_;
};

class TransactionRandom : public UsbCameraTest {
  protected:
    void SetUp() override {
        UsbCameraTest::SetUp();
        openCamera();
    }

    // The id the next transaction gets: the numbering wraps from 0xFFFFFFFD to 1.
    uint32_t ownId() const {
        const uint32_t next = camera->nextTransactionId();
        return next == 0xFFFFFFFE ? 1 : next;
    }

    // One transaction and what must hold of it; false (with the reason) when it does not.
    // `mustSucceed`: the camera answers it truthfully. `ownInstead`: the camera's own response
    // came ahead of its data.
    bool check(Lies& lies, bool readPhase, bool mustSucceed, bool ownInstead, std::string& why,
               bool headerApart = false) {
        const std::size_t size =
            lies.oneOf<std::size_t>({0, 1, 100, 511, 512, 1000, 1012, 1013, 1024, 3000, 20000});
        const auto seed = static_cast<uint8_t>(lies.pick(0, 255));
        model->putObject(kObject, {{}, camsim::SharedBytes(pattern(size, seed))});
        if (headerApart) {
            // A camera that sends its data container's header as a transmission of its own.
            const uint32_t tid = ownId();
            model->injectFault(op::GetObject,
                               {camsim::FaultKind::Unanswered, camsim::Phase::DataIn});
            lies.describe("then its answer with the data header apart");
            const Bytes header =
                container(static_cast<uint32_t>(size + 12), kDataType, op::GetObject, tid);
            fakeusb::scriptIn(device, {camsim::SharedBytes(header)});
            if (size > 0) {
                fakeusb::scriptIn(device, {camsim::SharedBytes(pattern(size, seed))});
            }
            fakeusb::scriptIn(device,
                              {camsim::SharedBytes(container(12, kResponseType, rc::OK, tid))});
        }
        Records records(readPhase ? op::GetObject : op::GetVendorCodeVersion,
                        readPhase ? std::vector<uint32_t>{kObject} : std::vector<uint32_t>{},
                        readPhase ? NextPhaseRead : NextPhaseNone,
                        static_cast<uint32_t>(size + 512));
        const Outcome o = run(*camera, records);
        ++tally_[o.result != 0    ? "transactions failing with a code"
                 : o.received > 0 ? "transactions returning data"
                                  : "transactions returning no data"];
        std::ostringstream text;
        text << (readPhase ? "GetObject of " : "GetVendorCodeVersion") << (readPhase ? size : 0)
             << ": result 0x" << std::hex << o.result << ", response 0x" << o.responseCode
             << std::dec << ", received " << o.received;
        lies.describe(text.str());
        if (o.result != 0) {
            why = o.result != MdError_TransactionFailed ? "an unexpected code"
                  : mustSucceed                         ? "failed with a truthful camera"
                                                        : "";
            return why.empty();
        }
        if (!readPhase) {
            why = o.responseCode == rc::OK && o.params[0] == 310 ? "" : "not its own response";
            return why.empty();
        }
        // A refusal in place of data is no success: the camera's own, or one read from bytes that
        // cannot be told from it (a container that stopped short, then what looks like it).
        if (o.responseCode != rc::OK && o.received == 0 && !mustSucceed) {
            ++tally_[ownInstead ? "refusals, the camera's own" : "refusals read from lookalikes"];
            return true;
        }
        const Bytes stored(records.readData(), records.readData() + size);
        why = o.responseCode == rc::OK && o.received == static_cast<int32_t>(size) &&
                      stored == pattern(size, seed)
                  ? ""
                  : "success without exactly its own data";
        return why.empty();
    }

    // One sequence: the lies ahead of one transaction, then truthful transactions until the
    // lies are used up, then one that must succeed. False (with the reason) when a property
    // broke.
    bool sequence(uint64_t seed, std::string& why) {
        Lies lies(seed);
        const bool held = playOut(lies, why);
        if (!held) {
            why += "; the camera sent, and the transactions got:\n" + lies.described();
        }
        return held;
    }

    bool playOut(Lies& lies, std::string& why) {
        if (lies.chance(5)) {
            // A session that started its numbering over, or numbering about to wrap.
            const uint32_t next = lies.oneOf<uint32_t>({1, 2, 0xFFFFFFFD, 0xFFFFFFFE});
            camera->SetNextTransactionIdForTest(next);
            lies.describe("transaction numbering from " + std::to_string(next));
        }
        const bool readPhase = lies.chance(70);
        const uint16_t code = readPhase ? op::GetObject : op::GetVendorCodeVersion;
        Lies::Ahead ahead = lies.ahead(ownId(), code);
        for (auto& in : ahead.transmissions) {
            fakeusb::scriptIn(device, std::move(in));
        }
        if (ahead.unanswered) {
            lies.describe("then nothing more for this transaction");
            model->injectFault(code, {camsim::FaultKind::Unanswered,
                                      readPhase ? camsim::Phase::DataIn : camsim::Phase::Response});
        }
        const bool headerApart = readPhase && !ahead.unanswered && lies.chance(15);
        if (!check(lies, readPhase, ahead.truthfulOnly && !ahead.unanswered, ahead.ownResponse, why,
                   headerApart)) {
            return false;
        }
        // Each transaction reads at least one of what is left, so this ends.
        for (std::size_t left = fakeusb::scriptedInPending(device) + 1; left > 0; --left) {
            if (fakeusb::scriptedInPending(device) == 0) {
                break;
            }
            if (!check(lies, true, false, false, why)) {
                return false;
            }
        }
        if (fakeusb::scriptedInPending(device) != 0) {
            why = "the camera's lies were never read";
            return false;
        }
        return check(lies, true, true, false, why);
    }

    std::map<std::string, uint64_t> tally_;  // transactions by outcome, broken sequences by why
};

// A few thousand sequences here; more (and other seeds) by the environment.
TEST_F(TransactionRandom, ACallThatSucceedsHasItsOwnDataAndAFailureCostsNoLaterCall) {
    const uint64_t count = envNumber("TAMOR_USB_RANDOM_SEQUENCES", 5000);
    const uint64_t firstSeed = envNumber("TAMOR_USB_RANDOM_SEED", 45000);
    tamor::soak::CallWatchdog watchdog(std::chrono::seconds(120));
    uint64_t failed = 0;
    std::string firstFailure;
    std::string failedSeeds;  // the first ten
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t seed = firstSeed + i;
        std::string why;
        bool held = false;
        {
            auto guard = watchdog.watch(0, "a random transaction sequence");
            held = sequence(seed, why);
        }
        if (held) {
            continue;
        }
        ++tally_["sequences broken, " + why.substr(0, why.find(';'))];
        if (++failed == 1) {
            firstFailure = "seed " + std::to_string(seed) + ": " + why;
        }
        if (failed <= 10) {
            failedSeeds += " " + std::to_string(seed);
        }
        // A fresh camera, so that each failing sequence is counted on its own.
        plugFreshCamera();
        openCamera();
    }
    std::cout << count << " sequences from seed " << firstSeed << ", " << failed << " failed;";
    for (const auto& [outcome, n] : tally_) {
        std::cout << " " << outcome << ": " << n << ";";
    }
    std::cout << "\n";
    EXPECT_EQ(failed, 0u) << "seeds:" << failedSeeds << "; first: " << firstFailure;
}

}  // namespace
}  // namespace ptp_usb_test
