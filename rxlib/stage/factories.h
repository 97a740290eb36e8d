#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "rxlib/pf/platform_file.h"
#include "rxlib/utils/worker.h"

// Every process-wide factory that is replaced: by tests (failing platforms, recording stages,
// fake containers) and by nothing in the library, which only ever uses the defaults. Each one is
// defined next to its default. The workers' factory is WorkerUtils::workerFactory; the UDP
// dispatcher is not made here but handed to the analyser at start (PacketSources).

namespace tamor {

class Buffer;
class CheckData;
class DataDecryptor;
class FecBlockInfo;
class FecRecover;
class IRxInformation;
class PacketAnalyser;
class PacketDataInfo;
class PacketMonitor;
class PlatformSocket;
class RestoreData;
class StreamContainer;
struct PfFileApi;

// The stages of one kind's receive chain; each stage makes the next ones through these.

// The receivers make their analysers through it.
using PacketAnalyserFactory = std::function<std::unique_ptr<PacketAnalyser>(
    int32_t slot, IRxInformation& rxInfo, PacketMonitor& monitor, int32_t kind)>;
std::unique_ptr<PacketAnalyser> defaultPacketAnalyserFactory(int32_t slot, IRxInformation& rxInfo,
                                                             PacketMonitor& monitor, int32_t kind);
extern PacketAnalyserFactory packetAnalyserFactory;

// The analyser makes its decryptor through it; the completion is DataDecryptor::Completion.
using DataDecryptorFactory = std::function<std::unique_ptr<DataDecryptor>(
    int32_t slot, IRxInformation& rxInfo, int32_t kind, int32_t workerCount,
    std::function<void(int32_t result, const PacketDataInfo& packet)> completion)>;
std::unique_ptr<DataDecryptor> defaultDataDecryptorFactory(
    int32_t slot, IRxInformation& rxInfo, int32_t kind, int32_t workerCount,
    std::function<void(int32_t result, const PacketDataInfo& packet)> completion);
extern DataDecryptorFactory dataDecryptorFactory;

// The analyser makes its checker through it.
using CheckDataFactory = std::function<std::unique_ptr<CheckData>(
    int32_t slot, IRxInformation& rxInfo, int32_t kind, const Buffer& ring)>;
std::unique_ptr<CheckData> defaultCheckDataFactory(int32_t slot, IRxInformation& rxInfo,
                                                   int32_t kind, const Buffer& ring);
extern CheckDataFactory checkDataFactory;

// The checker makes its recoverer through it; the completion is FecRecover::Completion.
using FecRecoverFactory = std::function<std::unique_ptr<FecRecover>(
    int32_t slot, IRxInformation& rxInfo, int32_t kind,
    std::function<void(int32_t result, const FecBlockInfo& block)> completion)>;
std::unique_ptr<FecRecover> defaultFecRecoverFactory(
    int32_t slot, IRxInformation& rxInfo, int32_t kind,
    std::function<void(int32_t result, const FecBlockInfo& block)> completion);
extern FecRecoverFactory fecRecoverFactory;

// The checker makes its restorer through it.
using RestoreDataFactory =
    std::function<std::unique_ptr<RestoreData>(int32_t slot, IRxInformation& rxInfo, int32_t kind)>;
std::unique_ptr<RestoreData> defaultRestoreDataFactory(int32_t slot, IRxInformation& rxInfo,
                                                       int32_t kind);
extern RestoreDataFactory restoreDataFactory;

// How the interface makes the container of slot `index` (tests install fakes).
// Throws what the construction throws (TamorError -4 when a worker cannot be made).
using StreamContainerFactory = std::function<std::shared_ptr<StreamContainer>(
    int32_t index, const WorkerHandle& interfaceWorker)>;
// The factory in force; initially the one that makes RxContainer slots.
StreamContainerFactory& streamContainerFactory();

// The platform (tests inject failing platforms).

// Makes a file or throws (TamorError with the platform code and message).
using PlatformFileFactory = std::function<std::unique_ptr<PlatformFile>(
    const std::optional<std::string>& directory, const std::string& name, PlatformFile::Mode mode)>;
extern PlatformFileFactory platformFileFactory;
std::unique_ptr<PlatformFile> defaultPlatformFileFactory(
    const std::optional<std::string>& directory, const std::string& name, PlatformFile::Mode mode);

// Makes a socket or throws TamorError with the platform's code and message. Connect type 1 makes
// a unicast socket (group ignored), any other a multicast socket on group.
using PlatformSocketFactory = std::function<std::unique_ptr<PlatformSocket>(
    int32_t connectType, int32_t port, const std::optional<std::string>& address,
    const std::optional<std::string>& groupAddress)>;
extern PlatformSocketFactory platformSocketFactory;
std::unique_ptr<PlatformSocket> defaultPlatformSocketFactory(
    int32_t connectType, int32_t port, const std::optional<std::string>& address,
    const std::optional<std::string>& groupAddress);

// The table PlatformFile::getCurrentDirectory uses.
extern const PfFileApi* currentDirectoryApi;

}  // namespace tamor
