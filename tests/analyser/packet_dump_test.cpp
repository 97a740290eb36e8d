/*
 * Tests PacketDump on its own. fileName() builds the name from the stream id and a kind letter.
 * open() creates the file in a directory, or returns nullptr when it cannot. write() appends each
 * packet's window as one record, and close() finishes the file so that readPacketDump sees it as
 * well formed.
 */
#include "rxlib/analyser/packet_dump.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "rxlib/logging/logging.h"
#include "tests/analyser/analyser_test_support.h"
#include "tests/analyser/dump_reader.h"
#include "tests/trace/scratch_directory.h"

namespace tamor {
namespace {

using test::Bytes;

TEST(PacketDump, NameCarriesStreamIdAndKind) {
    EXPECT_EQ(PacketDump::fileName(7, 'v'), "tamorlib_packet_7_v.bin");
    EXPECT_EQ(PacketDump::fileName(12, 'm'), "tamorlib_packet_12_m.bin");
}

TEST(PacketDump, RecordsReadBackAsWritten) {
    test::ScratchDirectory dir;
    Logger& logger = Logging::instance().getLogger("PacketDumpTest");
    auto dump = PacketDump::open(dir.path(), 3, 'a', logger);
    ASSERT_TRUE(dump);
    // The "PKTD" tag is written as bytes of a host-order word.
    const std::vector<Bytes> packets = {Bytes(70, 1), Bytes{}, Bytes{9, 8, 7}};
    for (const auto& p : packets)
        dump->write(test::packetOf(p, 5));
    dump->close(logger);

    const std::string path = dir.path() + "/" + PacketDump::fileName(3, 'a');
    const auto contents = test::readPacketDump(path);
    EXPECT_TRUE(contents.wellFormed);
    EXPECT_EQ(contents.packets, packets);
    std::ifstream in(path, std::ios::binary);
    char tag[4] = {};
    in.read(tag, 4);
    // The first four bytes of the file read as "PKTD" on the host that wrote it.
    EXPECT_EQ(std::string(tag, 4), "PKTD");
}

TEST(PacketDump, MissingDirectoryGivesNoDump) {
    Logger& logger = Logging::instance().getLogger("PacketDumpTest");
    EXPECT_EQ(PacketDump::open("/nonexistent/tamor-dir", 1, 'v', logger), nullptr);
}

}  // namespace
}  // namespace tamor
