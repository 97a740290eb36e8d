#pragma once

#include <memory>
#include <optional>
#include <string>

#include "rxlib/pf/pf_api.h"
#include "rxlib/pf/platform_socket.h"

namespace tamor {

// PlatformSocket over one platform UDP handle. The destructor destroys a handle that destroy
// has not freed.
class PlatformSocketCPP final : public PlatformSocket {
  public:
    // Creates through api; throws TamorError with the platform's code and message on refusal.
    static std::unique_ptr<PlatformSocket> create(const PfSocketApi& api, int32_t connectType,
                                                  int32_t port,
                                                  const std::optional<std::string>& address,
                                                  const std::optional<std::string>& groupAddress);

    PlatformSocketCPP(const PfSocketApi& api, pf_udp_socket* handle) noexcept;
    ~PlatformSocketCPP() override;

    int32_t close() override;
    int32_t destroy() override;
    std::optional<std::string> getLastErrorMessage() override;
    int32_t receive(uint8_t* address, int32_t length) override;
    int32_t buffered() override;
    void expect(int32_t datagrams) override;
    int32_t registerSource(const std::string& address) override;
    int32_t unregisterSource(int32_t slot) override;

  private:
    const PfSocketApi& api_;
    pf_udp_socket* handle_;  // null after destroy
};

}  // namespace tamor
