/*
 * Runs a whole USB analyser stage with packet dumping turned on through the settings file, then
 * reads the dump back. The fixture points the platform's current directory at a scratch directory,
 * and writes the save-packet and log-directory settings there before Settings::update(). TearDown
 * turns dumping off and restores the saved directory API, so later tests do not dump. The tests
 * check three things: the dump holds every received datagram in order, including repeats.
 * Restarting with the same stream id writes a new numbered file and keeps the old one. A refused
 * start creates no file.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rxlib/pf/pf_api.h"
#include "rxlib/settings/settings.h"
#include "streamrecv_pf/pf_result_codes.h"
#include "tests/analyser/dump_reader.h"
#include "tests/analyser/stage_fixture.h"
#include "tests/trace/scratch_directory.h"
#include "testsupport/media_samples.h"
#include "testsupport/stream_simulator.h"

namespace tamor {
namespace {

using test::Bytes;

std::string platformDirectory;  // what the platform reports as the current directory

// Packet dumps on, into a scratch log directory, through the settings file as a host sets it.
class PacketDumpStage : public test::StageFixture {
  protected:
    void SetUp() override {
        StageFixture::SetUp();
        api_ = realPfFileApi();
        api_.currentDirectory = [] { return platformDirectory.c_str(); };
        saved_ = currentDirectoryApi;
        currentDirectoryApi = &api_;
        platformDirectory = dir.path();
        settings(R"({"save-packet": true, "log-settings": {"level": 0, "directory": ")" +
                 dir.path() + "\"}}");
    }
    void TearDown() override {
        // A null directory removes the scratch path from the settings before the directory goes
        // away.
        settings(R"({"save-packet": false, "log-settings": {"level": 0, "directory": null}})");
        currentDirectoryApi = saved_;
        StageFixture::TearDown();
    }
    void settings(const std::string& json) {
        dir.write("tamor.json", json);
        ASSERT_EQ(Settings::update(), 0);
    }

    test::ScratchDirectory dir;

  private:
    PfFileApi api_{};
    const PfFileApi* saved_ = nullptr;
};

TEST_F(PacketDumpStage, DumpHoldsEveryPacketAsReceived) {
    make();
    AnalyserStartParam usb;
    usb.connectType = AnalyserStartParam::USB;
    ASSERT_EQ(analyser->start(7, usb, nullptr, usbRegistration(), nullptr, nullptr), 0);

    sim::StreamConfig config;
    config.noFecDatagramSize = 1500;  // frames with pieces that carry no header
    config.firstSeq = 40;
    sim::StreamSimulator camera(config);
    std::vector<Bytes> sent;
    // Before the first packet: not dumped.
    usbConsumer(test::packetOf(Bytes(30, 0x5A)));
    for (int i = 0; i < 4; ++i) {
        for (const auto& d : camera.sendFrame(sim::patternBytes(2500 + 999 * i, i), i, i)) {
            usbConsumer(test::packetOf(d));
            sent.push_back(d.bytes);
        }
    }
    // The same datagram is received a second time and still appears in the dump, which records
    // what arrived, not what the analysis keeps.
    usbConsumer(test::packetOf(sent[0]));  // a repeat is dumped too
    sent.push_back(sent[0]);
    // The checker must have seen every packet before stop(), so the dump is complete when it is
    // read.
    ASSERT_TRUE(checker->waitFor(sent.size()));
    ASSERT_EQ(analyser->stop(), 0);

    // The name comes from stream id 7 and the video kind 'v'.
    const std::string path = dir.path() + "/tamorlib_packet_7_v.bin";
    auto contents = test::readPacketDump(path);
    EXPECT_TRUE(contents.wellFormed);
    EXPECT_EQ(contents.packets, sent);

    // The same stream id again: the first dump is kept, the second goes to the next free name.
    ASSERT_EQ(analyser->start(7, usb, nullptr, usbRegistration(), nullptr, nullptr), 0);
    usbConsumer(test::packetOf(sent[1]));
    usbConsumer(test::packetOf(sent[0]));
    ASSERT_TRUE(checker->waitFor(sent.size() + 1));
    ASSERT_EQ(analyser->stop(), 0);
    // The second start with stream id 7 must leave the first file exactly as it was.
    EXPECT_EQ(test::readPacketDump(path).packets, sent);
    contents = test::readPacketDump(dir.path() + "/tamorlib_packet_7_v_1.bin");
    EXPECT_TRUE(contents.wellFormed);
    EXPECT_EQ(contents.packets, std::vector<Bytes>{sent[0]});
}

TEST_F(PacketDumpStage, RefusedStartOpensNoDump) {
    make();
    // Makes the UDP registration fail, so start() returns that code before any dump file is
    // opened.
    connectResult = PF_UDP_ALREADY_REGISTERED;
    AnalyserStartParam param;
    param.connectType = AnalyserStartParam::UNICAST;
    param.address = "127.0.0.1";
    EXPECT_EQ(analyser->start(8, param, nullptr, nullptr, nullptr, nullptr),
              PF_UDP_ALREADY_REGISTERED);
    EXPECT_TRUE(dir.filesStartingWith("tamorlib_packet_").empty());
}

}  // namespace
}  // namespace tamor
