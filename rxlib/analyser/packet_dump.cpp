/*
 * Writes the packet dump. open derives a name from the id and the kind letter, picks an unused
 * variant of it and logs when the two differ, then wraps the opened platform file. write appends
 * tag, size and bytes for each packet. close ends the file and drops it, so that the destructor
 * only closes a file that close never reached.
 */
#include "rxlib/analyser/packet_dump.h"

#include "rxlib/data/buffer.h"
#include "rxlib/logging/logger.h"
#include "rxlib/pf/platform_file.h"
#include "rxlib/pf/unused_file_name.h"
#include "rxlib/utils/error_utils.h"

namespace tamor {

PacketDump::PacketDump(std::unique_ptr<PlatformFile> file) : file_(std::move(file)) {}

PacketDump::~PacketDump() {
    if (file_) {
        // Closes without a message handler, for a dump whose close was never called.
        file_->close(nullptr);
    }
}

std::string PacketDump::fileName(int32_t id, char kindLetter) {
    return "tamorlib_packet_" + std::to_string(id) + "_" + kindLetter + ".bin";
}

std::unique_ptr<PacketDump> PacketDump::open(const std::optional<std::string>& directory,
                                             int32_t id, char kindLetter, Logger& logger) {
    const std::string wanted = fileName(id, kindLetter);
    const std::string name = unusedFileName(directory, wanted);
    if (name != wanted) {
        // The message is built only if the logger evaluates the lambda.
        logger.i([&] { return "File " + wanted + " exists: packets go to " + name; });
    }
    auto file = PlatformFile::open(directory, name, PlatformFile::Mode::Write,
                                   [&logger](const std::exception_ptr& failure) {
                                       logger.w([&] { return ErrorUtils::describe(failure); });
                                   });
    if (!file) {
        return nullptr;
    }
    return std::make_unique<PacketDump>(std::move(file));
}

void PacketDump::write(const Buffer& packet) {
    file_->writeInt(TAG);
    file_->writeInt(packet.size);
    // An empty packet still gives an 8-byte record; a 100-byte packet gives 108 bytes.
    if (packet.size > 0) {
        file_->write(packet);
    }
}

void PacketDump::close(Logger& logger) {
    if (!file_) {
        return;
    }
    file_->close([&logger](const std::string& message) {
        logger.w([&] { return "packet file close failed: " + message; });
    });
    // Dropped so that a second close and the destructor do nothing.
    file_.reset();
}

}  // namespace tamor
