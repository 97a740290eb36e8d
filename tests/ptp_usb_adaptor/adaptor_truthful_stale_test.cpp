// Another transaction's data container ahead of the call's own answer that announces exactly what
// it sends (with its zero-length packet where one is due), whose bytes hold what looks like the
// call's own container header, response or data: crafted, or an ordinary dark frame. It is
// skipped whole and the call gets its own data; where it cannot be told from one that lied about
// its length, the call fails with its code. Either way three later GetImage calls get their own
// images. Each case runs on a fresh camera and connection; the plug-in counts its phase
// deadlines on the stand-in bus's virtual clock.

#include <iostream>
#include <random>

#include "tests/ptp_usb_adaptor/usb_adaptor_fixture.h"

namespace usb_adaptor_test {
namespace {

using namespace qalo_mandek;
namespace op = camsim::op;
namespace rc = camsim::rc;

using UsbAdaptorTruthfulStaleTest = UsbAdaptorTest;

constexpr uint64_t kPhaseTimeOutMs = 300000;
constexpr uint16_t kDataType = 2, kResponseType = 3, kJunkType = 0x7777;
constexpr size_t kImage = 5000;
constexpr uint32_t kImageBlock = kImage + kBlock;
constexpr size_t kMiB = 1u << 20;
// The first read of a phase, then the skip's reads of 1 MiB.
constexpr size_t kSecondDrainRead = 1024 + kMiB;
constexpr int kLaterCalls = 3;

Bytes Header(uint32_t length, uint16_t type, uint16_t code, uint32_t tid) {
    camsim::LeWriter w;
    w.u32(length).u16(type).u16(code).u32(tid);
    return w.take();
}

// A truthful data container of another GetObject: `size` bytes in all, its header first.
Bytes Stale(size_t size, uint32_t tid, Bytes payload) {
    Bytes bytes = Header(static_cast<uint32_t>(size), kDataType, op::GetObject, tid);
    payload.resize(size - bytes.size());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

Bytes Overlaid(Bytes bytes, size_t at, const Bytes& over) {
    std::copy(over.begin(), over.end(), bytes.begin() + static_cast<long>(at));
    return bytes;
}

// A dark raw frame: 16-bit samples from `low` to `low` + 15.
Bytes DarkFrame(size_t size, uint16_t low, uint64_t seed) {
    std::mt19937_64 rng(seed);
    Bytes bytes(size);
    for (size_t i = 0; i + 1 < size; i += 2) {
        const auto sample = static_cast<uint16_t>(low + rng() % 16);
        bytes[i] = static_cast<uint8_t>(sample);
        bytes[i + 1] = static_cast<uint8_t>(sample >> 8);
    }
    return bytes;
}

void PutObject(camsim::CameraModel& model, uint32_t handle, const Bytes& data) {
    camsim::StoredObject object;
    object.data = camsim::SharedBytes(data);
    model.putObject(handle, std::move(object));
}

struct Outcome {
    uint32_t result = 0xFFFF;
    bool exact = false;  // success with the call's own image, byte for byte
    int laterExact = 0;
    uint64_t spentMs = 0;
};

class TruthfulStale : public UsbAdaptorTruthfulStaleTest {
  protected:
    // A fresh camera and connection; the stale bytes (made for the call's own transaction id,
    // the other one's id is one below) come ahead of the call, then three later GetImage calls.
    Outcome Run(const std::function<Bytes(uint32_t own)>& stale, bool busySetProperty) {
        fakeusb::resetBus();
        camera = Plug("SN-0001", 0x0100, "QX-1", {}, &cameraDevice);
        Stock(*camera);
        const Bytes image = Pattern(kImage, 3);
        PutObject(*camera, camsim::handle::CapturedImage, image);
        Outcome out;
        const auto report = Session([&](IDeviceConnection& c) {
            const uint32_t own = camera->lastOperation()->transactionId + 1;
            fakeusb::scriptIn(cameraDevice, {camsim::SharedBytes(stale(own))});
            const uint64_t start = fakeusb::nowMs();
            if (busySetProperty) {
                camera->injectResponse(op::SetProperty, rc::DeviceBusy);
                uint32_t property[] = {0xD2C1};
                out.result = c.SetProperty(property, 1, MdDataType_UInt32, 0x11223344);
            } else {
                Bytes block;
                uint32_t received = 0;
                out.result = ReadObject(c, block, false, kImageBlock, &received);
                out.exact =
                    out.result == 0 && received == kImage && block == Padded(image, kImageBlock);
            }
            out.spentMs = fakeusb::nowMs() - start;
            for (int i = 0; i < kLaterCalls; ++i) {
                const Bytes later = Pattern(700 + 100 * i, static_cast<uint8_t>(9 + i));
                PutObject(*camera, camsim::handle::CapturedImage, later);
                Bytes block;
                out.laterExact += ReadObject(c, block, false) == 0 && block == Padded(later);
            }
        });
        EXPECT_TRUE(report.connected);
        return out;
    }
};

// Every case of the table: what looks like the call's own header inside the skipped
// container at a packet boundary of the first read or of a skip's read.
TEST_F(TruthfulStale, OwnLookingBytesInsideAreSkippedWithTheContainer) {
    struct Row {
        const char* name;
        std::function<Bytes(uint32_t own)> stale;
        bool busySetProperty = false;
    };
    auto plain = [](size_t size) {
        return [size](uint32_t own) { return Stale(size, own - 1, Pattern(size, 7)); };
    };
    auto with = [](size_t size, size_t at, std::function<Bytes(uint32_t own)> over) {
        return [=](uint32_t own) {
            return Overlaid(Stale(size, own - 1, Pattern(size, 7)), at, over(own));
        };
    };
    auto ownData = [](uint32_t length) {
        return [length](uint32_t own) { return Header(length, kDataType, op::GetObject, own); };
    };
    auto ownOk = [](uint32_t own) { return Header(12, kResponseType, rc::OK, own); };
    const Row rows[] = {
        {"stale 3,000 bytes, plain payload", plain(3000)},
        {"stale 3,000, own data header of length 112 at byte 512", with(3000, 512, ownData(112))},
        {"stale 3,000, own OK response at byte 512", with(3000, 512, ownOk)},
        {"stale 3,000, own data header of length 2,500 at byte 512",
         with(3000, 512, ownData(2500))},
        {"stale 1 MiB + 4,096, own data header at byte 1,024",
         with(kMiB + 4096, 1024, ownData(112))},
        {"stale 1 MiB + 4,096, own data header at byte 1,024 + 4,096",
         with(kMiB + 4096, 1024 + 4096, ownData(112))},
        {"stale 3 MiB, own data header in the second skip read",
         with(3 * kMiB, kSecondDrainRead, ownData(112))},
        {"stale 3 MiB, own id with a junk type in the second skip read",
         with(3 * kMiB, kSecondDrainRead,
              [](uint32_t own) { return Header(112, kJunkType, op::GetObject, own); })},
        {"stale 3 MiB, own data header with the length of the rest of the second skip read",
         with(3 * kMiB, kSecondDrainRead, ownData(kMiB))},
        {"stale 3,000, own data header of length 0xFFFFFFF0 at byte 512",
         with(3000, 512, ownData(0xFFFFFFF0))},
        {"SetProperty answered DeviceBusy, stale 3,000 with own OK response at byte 512",
         with(3000, 512, ownOk), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome o = Run(row.stale, row.busySetProperty);
        std::cout << row.name << ": 0x" << std::hex << o.result << std::dec
                  << (o.exact ? ", exact" : "") << ", later calls " << o.laterExact << " of "
                  << kLaterCalls << "\n";
        if (row.busySetProperty) {
            EXPECT_EQ(o.result, 0x870Cu) << "a refusal reported as something else";
        } else {
            EXPECT_TRUE(o.exact) << "result 0x" << std::hex << o.result;
        }
        EXPECT_EQ(o.laterExact, kLaterCalls);
        EXPECT_LT(o.spentMs, kPhaseTimeOutMs) << "waited out the phase's time-out";
    }
}

// A dark frame holds the id and the types of a header as samples; nothing in it is crafted.
TEST_F(TruthfulStale, DarkFramesAreSkippedWhole) {
    constexpr int kSeeds = 100;
    for (const uint16_t low : {0, 16}) {
        int exact = 0;
        int laterExact = 0;
        for (int seed = 0; seed < kSeeds; ++seed) {
            SCOPED_TRACE(testing::Message() << "samples from " << low << ", seed " << seed);
            const Outcome o = Run(
                [&](uint32_t own) {
                    return Stale(2 * kMiB + 12, own - 1, DarkFrame(2 * kMiB, low, seed));
                },
                false);
            exact += o.exact;
            laterExact += o.laterExact == kLaterCalls;
        }
        std::cout << "dark frames, samples " << low << "-" << low + 15 << ": " << exact << " of "
                  << kSeeds << " exact, later calls all exact in " << laterExact << "\n";
        EXPECT_EQ(exact, kSeeds);
        EXPECT_EQ(laterExact, kSeeds);
    }
}

// A truthful container whose bytes end with what looks like the call's whole answer, where a
// container that stopped short of its length would have let the real one run on: the call cannot
// tell which it got and fails with its code, taking nothing; later calls are not harmed.
TEST_F(TruthfulStale, AnAnswerLookalikeAtTheVeryEndFailsTheCallOnly) {
    struct Row {
        const char* name;
        std::function<Bytes(uint32_t own)> stale;
    };
    const Row rows[] = {
        {"own OK response as its last bytes",
         [](uint32_t own) {
             return Overlaid(Stale(524, own - 1, Pattern(524, 7)), 512,
                             Header(12, kResponseType, rc::OK, own));
         }},
        {"own data of whole packets and own OK response as its last bytes",
         [](uint32_t own) {
             Bytes bytes = Overlaid(Stale(1036, own - 1, Pattern(1036, 7)), 512,
                                    Header(512, kDataType, op::GetObject, own));
             return Overlaid(bytes, 1024, Header(12, kResponseType, rc::OK, own));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome o = Run(row.stale, false);
        std::cout << row.name << ": 0x" << std::hex << o.result << std::dec << ", later calls "
                  << o.laterExact << " of " << kLaterCalls << "\n";
        EXPECT_FALSE(o.exact);
        EXPECT_NE(o.result, 0u) << "success with bytes not of its own";
        EXPECT_EQ(o.laterExact, kLaterCalls);
        EXPECT_LT(o.spentMs, kPhaseTimeOutMs);
    }
}

}  // namespace
}  // namespace usb_adaptor_test
