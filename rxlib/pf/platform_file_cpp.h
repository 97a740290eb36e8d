#pragma once

#include <memory>
#include <optional>
#include <string>

#include "rxlib/pf/pf_api.h"
#include "rxlib/pf/platform_file.h"

namespace tamor {

// PlatformFile over one platform file handle. Owns the handle: close, or failing that the
// destructor, destroys it.
class PlatformFileCPP final : public PlatformFile {
  public:
    // Opens through api; throws TamorError with the platform's code and message on refusal.
    static std::unique_ptr<PlatformFile> open(const PfFileApi& api,
                                              const std::optional<std::string>& directory,
                                              const std::string& name, Mode mode);

    PlatformFileCPP(const PfFileApi& api, pf_file* handle) noexcept;
    ~PlatformFileCPP() override;

    int32_t close(const ErrorCallback& onError) override;
    std::optional<std::string> getLastErrorMessage() override;
    int32_t getSize() override;
    int32_t read(Buffer& buffer, int32_t length) override;
    int32_t read(std::span<uint8_t> array, int32_t length) override;
    int32_t readInt() override;
    int64_t readLong() override;
    int32_t write(const Buffer& buffer) override;
    int32_t write(std::span<const uint8_t> array) override;
    int32_t write(std::string_view text) override;
    int32_t write(const void* address, int32_t length) override;
    int32_t writeInt(int32_t value) override;
    int32_t writeLong(int64_t value) override;

    using PlatformFile::close;

  private:
    int32_t readScratch(int32_t width);

    const PfFileApi& api_;
    pf_file* handle_;  // null once closed
    alignas(8) uint8_t scratch_[8] = {};
};

}  // namespace tamor
