#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tamor {

class Buffer;
class Logger;
class PlatformFile;

// The packet dump "tamorlib_packet_<id>_<kind letter>.bin": one record per packet that passed
// the analyser's first-packet test, as received, back to back, host order, no file header:
//   0  int32  tag 0x44544B50 ("PKTD" as bytes)
//   4  int32  n, the packet's size as received
//   8  n      the packet: header and payload, or a piece without header as it came
// Written on the analyser's worker; closed by the analyser's stop after that worker ran empty.
class PacketDump {
  public:
    static constexpr int32_t TAG = 0x44544B50;
    static constexpr int32_t RECORD_HEADER_SIZE = 8;

    explicit PacketDump(std::unique_ptr<PlatformFile> file);
    ~PacketDump();
    PacketDump(const PacketDump&) = delete;
    PacketDump& operator=(const PacketDump&) = delete;

    static std::string fileName(int32_t id, char kindLetter);

    // Opens the dump in directory (none: the platform's choice). A failure is logged W with its
    // description and gives none; the analyser then goes on without a dump.
    static std::unique_ptr<PacketDump> open(const std::optional<std::string>& directory, int32_t id,
                                            char kindLetter, Logger& logger);

    // Appends one record of the packet's window. Write results are not looked at: a full disk
    // must not stop the stream.
    void write(const Buffer& packet);

    // Closes the file; a failure is logged W "packet file close failed: " + the platform's text.
    void close(Logger& logger);

  private:
    std::unique_ptr<PlatformFile> file_;
};

}  // namespace tamor
