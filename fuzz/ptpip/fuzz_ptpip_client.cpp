// Arbitrary bytes as a camera's answers to the PTP/IP client, one answer per request, with camera
// events arriving during the transactions. Input layout:
//   byte 0: bit 0 a valid Init Command Ack comes before step 0, bit 1 a valid Init Event Ack
//           before step 1, bit 2 the camera answers Probe Requests, bit 3 the vendor session open;
//   then steps, each: uint16 command length c, uint16 event length e (little-endian), c bytes
//   for the command connection, e bytes for the event connection.
// Step 0 answers the Init Command Request, step 1 the Init Event Request, each later step one
// transaction: the connection sequence (session open, vendor connect, DeviceInfo, vendor code
// version, extended device information), a few camera operations, and the CloseSession of the
// disconnect.
#include <time.h>

#include <cstdint>
#include <cstdlib>

#include "fuzz/ptpip/scripted_camera.h"
#include "ptp_ip/ptpipconnection.h"

namespace {

// Limits of a minute pass in a few milliseconds: a camera that leaves an answer unfinished
// costs a couple of read time-outs, not the limit.
class FastClock final : public ptpip::Clock {
  public:
    int64_t nowMs() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return (int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000) * 20000;
    }
};

ptpipfuzz::Script scriptOf(const uint8_t* data, size_t size) {
    ptpipfuzz::Script script;
    script.initCommandAck = data[0] & 1;
    script.initEventAck = data[0] & 2;
    script.answerProbes = data[0] & 4;
    size_t at = 1;
    while (size - at >= 4) {
        size_t c = data[at] | size_t(data[at + 1]) << 8;
        size_t e = data[at + 2] | size_t(data[at + 3]) << 8;
        at += 4;
        c = std::min(c, size - at);
        ptpipfuzz::Step step;
        step.command.assign(data + at, data + at + c);
        at += c;
        e = std::min(e, size - at);
        step.event.assign(data + at, data + at + e);
        at += e;
        script.steps.push_back(std::move(step));
    }
    return script;
}

void onEvent(void*, uint16_t, uint32_t, uint32_t, uint32_t) {}

// A few operations of each shape: reads with and without data, object information, the
// image-and-info bundle, live view and a write with a data phase.
void runOperations(ptpipconnection& client) {
    uint8_t* data = nullptr;
    int intLength = 0;
    (void)client.getStorageIDs(&data, &intLength);
    std::free(data);
    uint16_t* name = nullptr;
    uint32_t nameLength = 0;
    uint64_t size = 0;
    uint16_t format = 0;
    (void)client.getobjectinfo(1, &name, nameLength, size, format);
    delete[] name;
    name = nullptr;
    uint8_t* image = nullptr;
    uint64_t imageLength = 0;
    (void)client.getcapturedimageandinfo(&name, nameLength, format, image, imageLength);
    delete[] name;
    std::free(image);
    data = nullptr;
    uint64_t length = 0;
    (void)client.getliveviewimage(&data, length);
    std::free(data);
    const uint32_t property = 0x5001;
    const uint8_t value[4] = {1, 2, 3, 4};
    (void)client.setproperty(&property, 1, value, sizeof value);
    uint32_t first = 0, second = 0;
    (void)client.controlMonitoring(1, value, sizeof value, first, second);
    uint8_t* info = nullptr;
    int infoLength = 0;
    (void)client.refdeviceinfo(&info, &infoLength);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ptpipfuzz::ScriptedCamera camera;
    static FastClock clock;
    if (size < 1)
        return 0;
    ptpipfuzz::Script script = scriptOf(data, size);
    const bool vendorOpen = data[0] & 8;
    camera.begin(std::move(script));
    {
        ptpipconnection client;
        ptpip::Timing t;
        t.clock = &clock;
        t.commandReadTimeoutMs = 2;
        t.eventReadTimeoutMs = 2;
        t.connectTimeoutMs = 200;
        t.silenceSelects = 1;
        t.eventPollMs = 1;
        client.settiming(t);
        client.setport(camera.port());
        client.setapplicationhostname(nullptr, 0);
        client.setmaxdataphase(1 << 20);
        int sink = 0;
        client.seteventcallback(&sink, &onEvent);
        if (client.connectptpip("127.0.0.1", false, vendorOpen ? 1 : 0) == 0) {
            runOperations(client);
            (void)client.disconnectptpip();
        }
    }
    camera.end();
    return 0;
}
