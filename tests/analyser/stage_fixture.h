#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rxlib/analyser/packet_analyser.h"
#include "rxlib/analyser/packet_source.h"
#include "rxlib/decryption/data_decryptor.h"
#include "rxlib/fec/check_data.h"
#include "rxlib/logging/logging.h"
#include "rxlib/monitor/packet_monitor.h"
#include "tests/analyser/analyser_test_support.h"

namespace tamor::test {

// What reaches the checker: each packet with the worker that handed it over.
struct CheckedPacket {
    PacketDataInfo packet;
    Bytes payload;
    bool decryptFailed = false;
    std::string thread;
};

// A checker that records instead of checking. A test can hold it back (hold) to play a slow
// stage: then records pile up until release.
class RecordingCheckData : public CheckData {
  public:
    RecordingCheckData(int32_t slot, IRxInformation& rxInfo, int32_t kind, const Buffer& ring)
        : CheckData(slot, rxInfo, kind, ring) {}

    int32_t start(int32_t, std::shared_ptr<RestoreData::Callback>,
                  std::shared_ptr<ITamorDebugCallback>,
                  std::shared_ptr<RestoreData::Callback>) override {
        return startResult;
    }
    int32_t stop() override { return stopResult; }
    void request(const PacketDataInfo& p) override { add(p, false); }
    void onDecryptedFailed(const PacketDataInfo& p) override { add(p, true); }

    // Waits until n packets arrived (or 10 s passed); true when they did.
    bool waitFor(size_t n) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return packets_.size() >= n; });
    }
    std::vector<CheckedPacket> packets() {
        std::lock_guard lock(mutex_);
        return packets_;
    }
    // Drops the records (and their shares of the bytes) taken so far.
    void forget() {
        std::lock_guard lock(mutex_);
        packets_.clear();
    }

    // Called for every packet before it is recorded, on the handing worker.
    std::function<void(const PacketDataInfo&)> onPacket;
    // false: records keep the payload bytes but give up their share of the storage.
    bool keepStorage = true;
    int32_t startResult = 0;
    int32_t stopResult = 0;

  private:
    void add(const PacketDataInfo& p, bool failed) {
        if (onPacket)
            onPacket(p);
        PacketDataInfo kept = p;
        const Bytes payload = windowBytes(p);
        if (!keepStorage)
            kept.destroy();
        std::lock_guard lock(mutex_);
        packets_.push_back({kept, payload, failed, std::string(Worker::currentName())});
        arrived_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<CheckedPacket> packets_;
};

// What happened to the dispatcher handles (which the analyser deletes at stop).
struct DispatcherLog {
    int stops = 0;
    int destroys = 0;
    int32_t stopResult = 0;
    int32_t destroyResult = 0;
};

// A dispatcher handle that plays the UDP side: deliver() posts a datagram to the analyser's
// worker the way a unicast dispatcher does.
class FakeDispatcher : public DispatcherHandle {
  public:
    FakeDispatcher(DispatcherRequest request, DispatcherLog& log)
        : request_(std::move(request)), log_(log) {}

    int32_t stopPacket() override {
        ++log_.stops;
        return log_.stopResult;
    }
    int32_t destroy() override {
        ++log_.destroys;
        return log_.destroyResult;
    }
    std::string name() const override { return "fake"; }

    void deliver(const PacketDataInfo& p) {
        request_.worker->post([cb = request_.callback, p] { cb(p); });
    }
    const DispatcherRequest& request() const { return request_; }

  private:
    DispatcherRequest request_;
    DispatcherLog& log_;
};

// Replaces the process-wide factories for one test: the analyser gets a recording checker and
// the fake dispatcher; the decryptor is the real one (its worker count noted).
class StageFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        savedChecker_ = checkDataFactory;
        savedDecryptor_ = dataDecryptorFactory;
        dataDecryptorFactory = [this](int32_t slot, IRxInformation& rx, int32_t kind,
                                      int32_t workerCount, DataDecryptor::Completion completion) {
            decryptWorkers = workerCount;
            return defaultDataDecryptorFactory(slot, rx, kind, workerCount, std::move(completion));
        };
        checkDataFactory = [this](int32_t slot, IRxInformation& rx, int32_t kind,
                                  const Buffer& ring) {
            auto c = std::make_unique<RecordingCheckData>(slot, rx, kind, ring);
            checker = c.get();
            return c;
        };
        connector_ = [this](const DispatcherRequest& request)
            -> std::pair<int32_t, std::unique_ptr<DispatcherHandle>> {
            requests.push_back(request);
            if (connectResult != 0)
                return {connectResult, nullptr};
            auto d = std::make_unique<FakeDispatcher>(request, dispatcherLog);
            dispatcher = d.get();
            return {0, std::move(d)};
        };
    }
    void TearDown() override {
        analyser.reset();
        checkDataFactory = savedChecker_;
        dataDecryptorFactory = savedDecryptor_;
    }

    PacketAnalyser& make(int32_t kind = 1) {
        analyser = std::make_unique<PacketAnalyser>(0, rxInfo, monitor, kind);
        return *analyser;
    }

    // Starts over USB; the consumer the intake would call lands in usbConsumer.
    int32_t startUsb(AnalyserStartParam param = {}) {
        param.connectType = AnalyserStartParam::USB;
        return analyser->start(1, param, nullptr, sources(), nullptr, nullptr);
    }
    // The fake dispatcher for UDP starts; for USB starts, the consumer lands in usbConsumer.
    PacketSources sources() {
        return {connector_, [this](int32_t kind, PacketConsumer consumer) {
                    usbKind = kind;
                    usbConsumer = std::move(consumer);
                }};
    }
    // Waits until every job posted to the analyser so far has run.
    void drainAnalyser() {
        analyser->worker().submit([] {}).wait();
    }

    CountingRxInformation rxInfo;
    PacketMonitor monitor{rxInfo, Logging::instance().getLogger("AnalyserTest"),
                          [](Job, std::chrono::microseconds) {}};
    std::unique_ptr<PacketAnalyser> analyser;
    RecordingCheckData* checker = nullptr;
    FakeDispatcher* dispatcher = nullptr;  // until stop
    DispatcherLog dispatcherLog;
    std::vector<DispatcherRequest> requests;
    int32_t connectResult = 0;
    int32_t decryptWorkers = 0;  // as the analyser asked for them
    int32_t usbKind = 0;
    PacketConsumer usbConsumer;

  private:
    CheckDataFactory savedChecker_;
    DispatcherConnector connector_;
    DataDecryptorFactory savedDecryptor_;
};

}  // namespace tamor::test
