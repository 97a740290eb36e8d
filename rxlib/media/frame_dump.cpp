/*
 * Writes frame records to a file opened through PlatformFile. open builds the wanted name from id
 * and kind letter, takes the name unusedFileName gives, and opens it for writing; an open failure
 * is logged and yields null. Each write appends a 24-byte header and then the frame bytes. close
 * reports a failure through the logger and empties the file pointer, so the destructor closes only
 * a dump never closed explicitly.
 */
#include "rxlib/media/frame_dump.h"

#include <exception>

#include "rxlib/logging/logger.h"
#include "rxlib/pf/platform_file.h"
#include "rxlib/pf/unused_file_name.h"

namespace tamor {

namespace {

// Rethrows the captured failure to read its text; anything not derived from std::exception gets a
// fixed text.
std::string describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace

FrameDump::FrameDump(std::unique_ptr<PlatformFile> file) : file_(std::move(file)) {}

FrameDump::~FrameDump() {
    // Reached only when close(Logger&) was not called; no failure handler is given here.
    if (file_)
        file_->close(nullptr);
}

std::string FrameDump::fileName(int32_t id, char kindLetter) {
    return "tamorlib_data_" + std::to_string(id) + "_" + kindLetter + ".bin";
}

std::unique_ptr<FrameDump> FrameDump::open(const std::optional<std::string>& directory, int32_t id,
                                           char kindLetter, Logger& logger) {
    const std::string wanted = fileName(id, kindLetter);
    const std::string name = unusedFileName(directory, wanted);
    if (name != wanted) {
        logger.i([&] { return "File " + wanted + " exists: frames go to " + name; });
    }
    auto file = PlatformFile::open(directory, name, PlatformFile::Mode::Write,
                                   [&logger](const std::exception_ptr& failure) {
                                       logger.w([&] { return describe(failure); });
                                   });
    if (!file)
        return nullptr;
    return std::make_unique<FrameDump>(std::move(file));
}

// Example: tms 5 with lost 2 gives 5 + 2 * 65536 = 131077 in the slices field.
void FrameDump::write(const TamorOutputInfo& info, int32_t tms, int32_t lost) {
    // Wraps like the 32-bit field it fills instead of overflowing.
    const auto slices =
        static_cast<int32_t>(static_cast<uint32_t>(tms) + static_cast<uint32_t>(lost) * 65536U);
    file_->writeInt(TAG);
    file_->writeInt(info.data.size);
    file_->writeInt(info.format);
    file_->writeLong(info.pts);
    file_->writeInt(slices);
    // An empty frame leaves a header-only record of RECORD_HEADER_SIZE bytes.
    if (info.data.size > 0)
        file_->write(info.data);
}

void FrameDump::close(Logger& logger) {
    if (!file_)
        return;
    file_->close([&logger](const std::string& message) {
        logger.w([&] { return "data file close failed: " + message; });
    });
    // After the reset, a second close returns at once and the destructor skips closing.
    file_.reset();
}

}  // namespace tamor
