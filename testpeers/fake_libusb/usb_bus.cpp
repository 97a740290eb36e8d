/*
 * Test-facing controls over one process-wide bus: plugging simulated cameras or bare devices,
 * unplugging, scripting IN and OUT outcomes, and reading back what the host sent and the counters.
 * Each entry point takes the bus's recursive mutex before calling findDevice, which does not lock
 * by itself. Calls naming an unknown id do nothing or return an empty value.
 */
#include "testpeers/fake_libusb/usb_bus.h"

namespace tamor::fakeusb {

Bus& bus() {
    static Bus* b = new Bus;  // never destroyed: libusb may be called from exit handlers
    return *b;
}

// Linear search by id; callers hold the bus mutex. Returns nullptr for ids never plugged or
// removed by resetBus.
std::shared_ptr<SimDevice> findDevice(DeviceId id) {
    for (const auto& d : bus().devices) {
        if (d->id == id) {
            return d;
        }
    }
    return nullptr;
}

namespace {

DeviceId plug(std::shared_ptr<camsim::CameraModel> model, UsbIdentity usb, bool scriptedOnly) {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    // Ids start at 1 and are never reused, since resetBus does not reset nextId.
    const DeviceId id = b.nextId++;
    b.devices.push_back(std::make_shared<SimDevice>(id, std::move(usb), std::move(model)));
    b.devices.back()->scriptedOnly = scriptedOnly;
    return id;
}

}  // namespace

DeviceId plugCamera(std::shared_ptr<camsim::CameraModel> model, UsbIdentity usb) {
    // Empty serial and product strings are filled from the model's identity.
    if (usb.serial.empty()) {
        usb.serial = model->identity().serialNumber;
    }
    if (usb.product.empty()) {
        usb.product = model->identity().model;
    }
    return plug(std::move(model), std::move(usb), false);
}

DeviceId plugDevice(UsbIdentity usb) {
    // A device with a default model; scriptedOnly marks it as having no camera behind it.
    return plug(std::make_shared<camsim::CameraModel>(), std::move(usb), true);
}

void unplug(DeviceId id) {
    std::lock_guard lock(bus().mutex);
    if (auto d = findDevice(id)) {
        // The device stays on the bus; only its function goes unplugged.
        d->function.unplug();
    }
}

void resetBus() {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    // The clock and device list are cleared, while counters and transfers are kept.
    b.devices.clear();
    b.clockMs = 0;
}

void scriptIn(DeviceId id, ScriptedIn outcome) {
    std::lock_guard lock(bus().mutex);
    if (auto d = findDevice(id)) {
        d->function.bulkIn().pushScripted(std::move(outcome.bytes), outcome.status, outcome.gapMs,
                                          outcome.unterminated);
    }
}

std::size_t scriptedInPending(DeviceId id) {
    std::lock_guard lock(bus().mutex);
    auto d = findDevice(id);
    return d ? d->function.bulkIn().scriptedPending() : 0;
}

void scriptInterrupt(DeviceId id, ScriptedIn outcome) {
    std::lock_guard lock(bus().mutex);
    if (auto d = findDevice(id)) {
        d->function.interruptIn().pushScripted(std::move(outcome.bytes), outcome.status);
    }
}

void scriptOut(DeviceId id, int status) {
    std::lock_guard lock(bus().mutex);
    if (auto d = findDevice(id)) {
        // Statuses queue in call order.
        d->outScript.push_back(status);
    }
}

std::vector<SentOut> sentOut(DeviceId id) {
    std::lock_guard lock(bus().mutex);
    auto d = findDevice(id);
    // Returns a copy, so later sends do not change it.
    return d ? d->sent : std::vector<SentOut>{};
}

void clearSentOut(DeviceId id) {
    std::lock_guard lock(bus().mutex);
    if (auto d = findDevice(id)) {
        d->sent.clear();
    }
}

bool endpointHalted(DeviceId id, uint8_t endpoint) {
    std::lock_guard lock(bus().mutex);
    auto d = findDevice(id);
    if (!d) {
        return false;
    }
    // With the direction bit clear, the endpoint is OUT. An IN address is matched against the
    // interrupt endpoints in the descriptor, and any other IN address reports the bulk-IN halt.
    if ((endpoint & 0x80) == 0) {
        return d->function.outHalted();
    }
    for (const auto& ep : d->usb.endpoints) {
        if (ep.address == endpoint && ep.type == kTransferInterrupt) {
            return d->function.interruptIn().halted();
        }
    }
    return d->function.bulkIn().halted();
}

void failGetStatus(DeviceId id, int error, int count) {
    std::lock_guard lock(bus().mutex);
    if (auto d = findDevice(id)) {
        d->getStatusError = error;
        d->getStatusFailures = count;
    }
}

Strays strays(DeviceId id) {
    std::lock_guard lock(bus().mutex);
    Strays s;
    if (auto d = findDevice(id)) {
        s.sent = d->function.bulkIn().straysSent();
        s.pending = d->function.bulkIn().straysPending();
    }
    return s;
}

uint64_t nowMs() {
    std::lock_guard lock(bus().mutex);
    return bus().clockMs;
}

Counters counters() {
    std::lock_guard lock(bus().mutex);
    Counters c = bus().counters;
    c.transfersInFlight = 0;
    // In-flight and allocated counts are computed from the transfer map at each call, not kept in
    // the stored counters.
    for (const auto& [t, s] : bus().transfers) {
        c.transfersInFlight += s.inFlight ? 1 : 0;
    }
    c.transfersAllocated = static_cast<int>(bus().transfers.size());
    return c;
}

}  // namespace tamor::fakeusb
