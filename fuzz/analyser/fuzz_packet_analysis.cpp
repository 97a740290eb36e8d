// One stream's datagrams through the header parser and the packet analysis, as the analyser
// takes them: clear or authenticated stream state (flags bit 0), the stream kind (bits 1-2), and
// on an authenticated stream the decryptor's verdicts (bit 3: every fourth packet fails). Checks
// that packets go on with consecutive indices, inside their storage, each once, and that on an
// authenticated stream every packet handed to the decryptor comes back verified or refused.
#include <cstdint>
#include <cstdlib>
#include <deque>

#include "fuzz/analyser/datagram_input.h"
#include "rxlib/analyser/packet_analysis.h"
#include "rxlib/data/tamor_header.h"

namespace {

using namespace tamor;

void require(bool ok) {
    if (!ok) {
        std::abort();
    }
}

class CheckingOutput : public PacketAnalysis::Output {
  public:
    void firstPacket(const TamorHeader&) override { ++firstPackets; }
    void tracePacketSpec(const TamorHeader&) override {}
    void traceHeader(const PacketDataInfo& p, bool) override { require(p.header != nullptr); }
    void traceGap(int64_t lost) override { require(lost > 0); }
    void traceRepeat() override {}
    void received(const PacketDataInfo& p) override { require(fuzz::windowInside(p)); }
    void accepted(const PacketDataInfo& p) override { require(fuzz::windowInside(p)); }
    void gap(int64_t lost) override { require(lost > 0); }
    void copied(const PacketDataInfo& from, const PacketDataInfo& copy) override {
        require(copy.size == from.size && fuzz::windowInside(copy));
    }
    void handOn(PacketAnalysis::Route route, const PacketDataInfo& p) override {
        require(fuzz::windowInside(p) && p.header != nullptr);
        if (route == PacketAnalysis::Route::Verified) {
            settle(p);
            return;
        }
        require(p.packetIndex == nextIndex++);
        if (route == PacketAnalysis::Route::Decryptor) {
            toVerify.push_back(p);
        }
    }
    void dropped(PacketAnalysis::Drop, const PacketDataInfo&) override {}
    void refused(const PacketDataInfo& p) override { settle(p); }

    // A packet handed to the decryptor came back: in hand-on order, once.
    void settle(const PacketDataInfo& p) {
        require(p.packetIndex == nextSettled++);
        require(nextSettled <= nextIndex);
    }

    int64_t nextIndex = 0;
    int64_t nextSettled = 0;
    int firstPackets = 0;
    std::deque<PacketDataInfo> toVerify;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::DatagramInput in({data, size});
    const uint8_t flags = in.flags();
    const bool authenticated = (flags & 1) != 0;
    const auto kind = static_cast<StreamKind>(1 + (flags >> 1) % 3);
    const bool someFail = (flags & 8) != 0;

    CheckingOutput out;
    // A small budget, so that running out of room is reached too.
    PacketAnalysis analysis(kind, 64 * 1024, out);
    analysis.setAuthRequired(authenticated);
    std::span<const uint8_t> datagram;
    int64_t clock = 0;
    int64_t verdicts = 0;
    static fuzz::ReceiveArea area;
    while (in.next(datagram)) {
        PacketDataInfo packet =
            area.place(datagram, static_cast<int32_t>(clock % 3) * 64, clock + 1);
        ++clock;
        if (PacketDataInfo probe = packet; TamorHeader::parse(probe) != nullptr) {
            require(probe.size == packet.size);
        }
        analysis.analyse(packet);
        // The decryptor answers in hand-on order, after the intake of the packet.
        while (!out.toVerify.empty()) {
            PacketDataInfo p = std::move(out.toVerify.front());
            out.toVerify.pop_front();
            if (authenticated) {
                const int32_t result = someFail && ++verdicts % 4 == 0 ? -4003 : 0;
                analysis.verified(result, std::move(p));
            }
        }
    }
    require(!authenticated || out.nextSettled == out.nextIndex);
    require(out.firstPackets <= 1);
    analysis.reset();
    return 0;
}
