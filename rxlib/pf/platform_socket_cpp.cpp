/*
 * Wraps one platform UDP handle behind PlatformSocket and forwards each call, with the handle, to
 * the PfSocketApi table. create gets the handle through getPfContext and turns a nonzero platform
 * result into a TamorError. After destroy has cleared the handle, each method stops reaching the
 * platform: close, receive and the source calls return kInternal, while buffered and destroy
 * return 0. The destructor closes and destroys only a handle that is still held.
 */
#include "rxlib/pf/platform_socket_cpp.h"

#include <utility>

#include "rxlib/data/result_code.h"
#include "rxlib/data/tamor_error.h"
#include "rxlib/pf/pf_context.h"

namespace tamor {

namespace {

// Absent text becomes a null pointer, so the platform gets no address at all instead of a string.
const char* cText(const std::optional<std::string>& text) {
    return text ? text->c_str() : nullptr;
}

}  // namespace

std::unique_ptr<PlatformSocket> PlatformSocketCPP::create(
    const PfSocketApi& api, int32_t connectType, int32_t port,
    const std::optional<std::string>& address, const std::optional<std::string>& groupAddress) {
    int32_t code = 0;
    pf_udp_socket* handle = getPfContext<pf_udp_socket>([&](pf_udp_socket** out) {
        // Any connect type other than unicast takes the multicast path, which also passes the
        // group address.
        code = connectType == kConnectTypeUnicast
                   ? api.createUnicast(port, cText(address), out)
                   : api.createMulticast(port, cText(address), cText(groupAddress), out);
    });
    // The message is read from the handle before destroy frees it.
    if (code != 0) {
        const char* text = api.lastErrorMessage(handle);
        std::optional<std::string> message =
            text != nullptr ? std::optional<std::string>(text) : std::nullopt;
        api.destroy(handle);
        throw TamorError(code, std::move(message));
    }
    if (handle == nullptr) {
        throw TamorError(ResultCode::kInternal, "socket create gave no handle.");
    }
    // If building the wrapper throws, nothing owns the handle yet, so it is freed here before
    // rethrowing.
    try {
        return std::make_unique<PlatformSocketCPP>(api, handle);
    } catch (...) {
        api.destroy(handle);
        throw;
    }
}

PlatformSocketCPP::PlatformSocketCPP(const PfSocketApi& api, pf_udp_socket* handle) noexcept
    : api_(api), handle_(handle) {}

PlatformSocketCPP::~PlatformSocketCPP() {
    if (handle_ != nullptr) {
        api_.close(handle_);
        api_.destroy(handle_);
    }
}

// Unlike destroy, close leaves handle_ set, so a receive blocked on another thread still reaches
// the platform and can be woken.
int32_t PlatformSocketCPP::close() {
    return handle_ != nullptr ? api_.close(handle_) : ResultCode::kInternal;
}

int32_t PlatformSocketCPP::destroy() {
    // std::exchange clears handle_ before the platform destroy runs, so a second destroy, or the
    // destructor, returns 0 without freeing the handle again.
    return handle_ != nullptr ? api_.destroy(std::exchange(handle_, nullptr)) : 0;
}

std::optional<std::string> PlatformSocketCPP::getLastErrorMessage() {
    const char* text = handle_ != nullptr ? api_.lastErrorMessage(handle_) : nullptr;
    return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

int32_t PlatformSocketCPP::receive(uint8_t* address, int32_t length) {
    return handle_ != nullptr ? api_.receive(handle_, address, length) : ResultCode::kInternal;
}

int32_t PlatformSocketCPP::buffered() {
    return handle_ != nullptr ? api_.buffered(handle_) : 0;
}

void PlatformSocketCPP::expect(int32_t datagrams) {
    if (handle_ != nullptr) {
        api_.expect(handle_, datagrams);
    }
}

int32_t PlatformSocketCPP::registerSource(const std::string& address) {
    return handle_ != nullptr ? api_.registerSource(handle_, address.c_str())
                              : ResultCode::kInternal;
}

int32_t PlatformSocketCPP::unregisterSource(int32_t slot) {
    return handle_ != nullptr ? api_.unregisterSource(handle_, slot) : ResultCode::kInternal;
}

}  // namespace tamor
