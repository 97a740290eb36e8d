// Blocks of the trace analysis' driving types: the packet spec and traced-object records, the trace
// file's contents and reader, the record lists, the analyser and the report writers.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "rxlib/data/result_code.h"
#include "rxlib/pf/platform_file.h"
#include "rxlib/symbols/symbol_blocks.h"
#include "rxlib/symbols/trace_symbol_support.h"
#include "rxlib/trace/trace_analyser.h"
#include "rxlib/trace/trace_file_reader.h"
#include "rxlib/trace/trace_file_writer.h"
#include "rxlib/trace/trace_object_info.h"

namespace tamor::symbols {

namespace {

using ObjectRef = std::shared_ptr<TraceObjectInfo>;
using FileInfoRef = std::shared_ptr<TraceFileInfo>;
using AnalyserRef = std::shared_ptr<TraceAnalyser>;
using FileRef = std::unique_ptr<PlatformFile>;
// A list handle holds one shared vector of E values; the element handles that listSymbols hands
// out point into this vector and share its ownership.
template <class E>
using ListRef = std::shared_ptr<std::vector<E>>;

// TraceObjectInfo's construct accepts classId only from 0 to 7: a classId of 8 or -1 gives a null
// handle instead of an object.
constexpr int32_t kClassCount = 8;

// Member is a pointer to a TraceSpecInfo field, so each getter instantiation reads that one field
// of the spec behind self into out through readValue.
template <auto Member>
int32_t specValue(TamorHandle self, int32_t* out) noexcept {
    return readValue<SpecRef>(self, out, [](const SpecRef& spec) { return (*spec).*Member; });
}

// Calls read on the TraceObjectInfo itself rather than on the shared pointer, so the getter
// lambdas need only name a field or method.
template <class V, class Read>
int32_t objectValue(TamorHandle self, V* out, Read&& read) noexcept {
    return readValue<ObjectRef>(self, out, [&](const ObjectRef& o) { return read(*o); });
}

// Like objectValue, but for a TraceFileInfo handle.
template <class V, class Read>
int32_t fileInfoValue(TamorHandle self, V* out, Read&& read) noexcept {
    return readValue<FileInfoRef>(self, out, [&](const FileInfoRef& f) { return read(*f); });
}

// The objects behind count handles; throws the invalid-argument failure for a handle that is
// not a TraceObjectInfo.
std::vector<ObjectRef> objectsArg(const TamorHandle* objects, int32_t count) {
    // Fails before any element is read, so a bad array never yields a partial vector.
    require(validArray(objects, count), "objects are missing");
    std::vector<ObjectRef> all;
    all.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const ObjectRef* object = valueOf<ObjectRef>(objects[i]);
        require(object != nullptr, "an object handle is not a TraceObjectInfo");
        // Copies the shared pointer, not the object: the vector and the caller's handles share
        // each TraceObjectInfo, so a later setValue or setSpec shows through both.
        all.push_back(*object);
    }
    return all;
}

// Requires both a handle of type T and a non-empty pointer inside it; the returned reference lives
// in the handle's storage and stays valid only while that handle does.
template <class T>
T& argOf(TamorHandle handle, const char* what) {
    T* value = valueOf<T>(handle);
    require(value != nullptr && *value, what);
    return *value;
}

// The error text is the failure message reported when the handle is not a PlatformFile or holds no
// file.
FileRef& fileArg(TamorHandle file) {
    return argOf<FileRef>(file, "the file handle is not an open PlatformFile");
}

// Stores a new handle of value through out.
template <class T>
int32_t handOut(TamorHandle* out, T value) {
    *out = makeHandle<T>([&] { return std::move(value); });
    // Returns 0 so that callers inside reportingFailures can return it as their success code.
    return 0;
}

// The block of a list of E, whose elements are held as shared_ptr<E>.
template <class E>
TamorSymbolsTraceList listSymbols() noexcept {
    // All three trace lists share this block; only the element type E differs.
    return {
        .type = typeEntry<ListRef<E>>,
        .construct = [](const TamorHandle* elements, int32_t count) -> TamorHandle {
            // A bad element array gives a null handle at once, before anything is allocated.
            if (!validArray(elements, count)) {
                return nullptr;
            }
            // The try turns an allocation failure into a null handle.
            try {
                auto list = std::make_shared<std::vector<E>>();
                list->reserve(static_cast<size_t>(count));
                for (int32_t i = 0; i < count; ++i) {
                    const auto* element = valueOf<std::shared_ptr<E>>(elements[i]);
                    // Any element handle of the wrong type drops the whole partly built list and
                    // returns null.
                    if (element == nullptr) {
                        return nullptr;
                    }
                    // Copies the element's value into the list, so later changes made through the
                    // element handles do not reach the list, and the reverse.
                    list->push_back(**element);
                }
                return makeHandle<ListRef<E>>([&] { return std::move(list); });
            } catch (...) {
                return nullptr;
            }
        },
        .size =
            [](TamorHandle self, int32_t* out) {
                // The size is narrowed to int32_t, the width of the index that get takes.
                return readValue<ListRef<E>>(self, out, [](const ListRef<E>& list) {
                    return static_cast<int32_t>(list->size());
                });
            },
        .get = [](TamorHandle self, int32_t i, TamorHandle* out) -> int32_t {
            // A missing out is rejected before self is looked at.
            if (out == nullptr) {
                return ResultCode::kInvalidArgument;
            }
            return onObject<ListRef<E>>(self, [&](ListRef<E>& list) -> int32_t {
                // With three elements, i = 3 or i = -1 returns kInternal.
                if (i < 0 || static_cast<size_t>(i) >= list->size()) {
                    return ResultCode::kInternal;
                }
                // Shares the list's element and keeps the list alive.
                return handOut(out, std::shared_ptr<E>(list, &(*list)[static_cast<size_t>(i)]));
            });
        },
    };
}

}  // namespace

// Specs are held as shared pointers to const TraceSpecInfo, so the block has no setters; a changed
// spec means constructing a new one.
TamorSymbolsTraceSpecInfo traceSpecInfoSymbols() noexcept {
    return {
        .type = typeEntry<SpecRef>,
        .construct =
            [](int32_t format, int32_t parity, int32_t cryptAlgo, int32_t keyLength, int32_t auth,
               int32_t videoFormat) {
                // The six arguments go into the spec's fields in the order the construct lambda
                // takes them.
                return newHandle<SpecRef>([=] {
                    return std::make_shared<const TraceSpecInfo>(
                        TraceSpecInfo{format, parity, cryptAlgo, keyLength, auth, videoFormat});
                });
            },
        .NONE = [] { return specHandle(TraceSpecInfo::none()); },
        .getFormat = specValue<&TraceSpecInfo::format>,
        .getParity = specValue<&TraceSpecInfo::parity>,
        .getCryptAlgo = specValue<&TraceSpecInfo::cryptAlgo>,
        .getKeyLength = specValue<&TraceSpecInfo::keyLength>,
        .getAuth = specValue<&TraceSpecInfo::auth>,
        .getVideoFormat = specValue<&TraceSpecInfo::videoFormat>,
        .parityExact =
            [](TamorHandle self, bool* out) {
                // parityExact is computed by TraceSpecInfo's own method, not read from a field.
                return readValue<SpecRef>(self, out,
                                          [](const SpecRef& spec) { return spec->parityExact(); });
            },
    };
}

// Object handles share one mutable TraceObjectInfo, so the setters here change it for every
// handle, file info and vector that holds it.
TamorSymbolsTraceObjectInfo traceObjectInfoSymbols() noexcept {
    return {
        .type = typeEntry<ObjectRef>,
        .construct = [](int32_t traceId, int32_t classId, int32_t key, int32_t kind,
                        int32_t instanceId) -> TamorHandle {
            // Checked first, so an out-of-range classId is never cast to TraceClassId.
            if (classId < 0 || classId >= kClassCount) {
                return nullptr;
            }
            return newHandle<ObjectRef>([=] {
                // The TraceObjectInfo constructor takes classId first, unlike construct's own
                // argument order.
                return std::make_shared<TraceObjectInfo>(static_cast<TraceClassId>(classId),
                                                         traceId, key, kind, instanceId);
            });
        },
        .getTraceId =
            [](TamorHandle self, int32_t* out) {
                return objectValue(self, out, [](auto& o) { return o.traceId; });
            },
        .getClassId =
            [](TamorHandle self, int32_t* out) {
                return objectValue(self, out,
                                   [](auto& o) { return static_cast<int32_t>(o.classId); });
            },
        .getKey =
            [](TamorHandle self, int32_t* out) {
                return objectValue(self, out, [](auto& o) { return o.key; });
            },
        .getKind =
            [](TamorHandle self, int32_t* out) {
                return objectValue(self, out, [](auto& o) { return o.kind; });
            },
        .getInstanceId =
            [](TamorHandle self, int32_t* out) {
                return objectValue(self, out, [](auto& o) { return o.instanceId; });
            },
        .getValue =
            [](TamorHandle self, int32_t* out) {
                // The value comes from the value() method, not from a field.
                return objectValue(self, out, [](auto& o) { return o.value(); });
            },
        .setValue =
            [](TamorHandle self, int32_t value) {
                // Changes the shared object in place and returns 0.
                return onObject<ObjectRef>(self, [&](ObjectRef& o) {
                    o->setValue(value);
                    return 0;
                });
            },
        .getSpec = [](TamorHandle self, TamorHandle* out) -> int32_t {
            if (out == nullptr) {
                return ResultCode::kInvalidArgument;
            }
            return onObject<ObjectRef>(self, [&](ObjectRef& o) -> int32_t {
                // A null spec handle is reported as kOutOfMemory.
                TamorHandle spec = specHandle(o->spec());
                if (spec == nullptr) {
                    return ResultCode::kOutOfMemory;
                }
                *out = spec;
                return 0;
            });
        },
        .setSpec = [](TamorHandle self, TamorHandle spec) -> int32_t {
            // The spec argument is checked before self; a bad spec returns kInvalidArgument and
            // leaves the object unchanged.
            const std::optional<SpecRef> value = specArg(spec);
            if (!value) {
                return ResultCode::kInvalidArgument;
            }
            return onObject<ObjectRef>(self, [&](ObjectRef& o) {
                o->setSpec(*value);
                return 0;
            });
        },
        .getCachedName = [](TamorHandle self) -> char* {
            // Returns only the name already cached on the object: the result is null when no name
            // is cached or the handle is not an object.
            const ObjectRef* o = valueOf<ObjectRef>(self);
            if (o == nullptr) {
                return nullptr;
            }
            const auto name = (*o)->name();
            // The copy from newText is a new allocation handed to the caller.
            return name ? newText(*name) : nullptr;
        },
        .setCachedName =
            [](TamorHandle self, const char* name) {
                return onObject<ObjectRef>(self, [&](ObjectRef& o) {
                    // A null name stores an empty pointer, which clears the cached name.
                    o->setName(name != nullptr ? std::make_shared<const std::string>(name)
                                               : nullptr);
                    return 0;
                });
            },
        .getName = [](TamorHandle self) -> char* {
            // Unlike getCachedName, this calls the object's getName, and any exception it throws
            // comes back as a null text.
            const ObjectRef* o = valueOf<ObjectRef>(self);
            if (o == nullptr) {
                return nullptr;
            }
            try {
                return newText((*o)->getName());
            } catch (...) {
                return nullptr;
            }
        },
        .getByTraceId =
            [](const TamorHandle* objects, int32_t count, int32_t traceId, TamorHandle* out,
               TamorSymbolsFailureCallback onError, void* userData) {
                // Thrown failures, including those from require and valueOrThrow, are passed to
                // onError with userData.
                return reportingFailures(onError, userData, [&] {
                    require(out != nullptr, "out is missing");
                    const std::vector<ObjectRef> all = objectsArg(objects, count);
                    // valueOrThrow turns a failed lookup into a failure; when it succeeds, the
                    // handle shares the found object with the caller's handle.
                    return handOut(out, valueOrThrow(TraceObjectInfo::getByTraceId(all, traceId)));
                });
            },
    };
}

// A file info is read-only through this block; getObject hands out shared pointers to the same
// objects it holds.
TamorSymbolsTraceFileInfo traceFileInfoSymbols() noexcept {
    return {
        .type = typeEntry<FileInfoRef>,
        .construct = [](const TamorHandle* objects, int32_t objectCount, int64_t startTime,
                        int64_t startDateTime, const uint8_t* records, int32_t recordsLength,
                        int64_t count) -> TamorHandle {
            // A negative count is rejected here, so the later cast to uint64_t cannot wrap.
            if (!validArray(records, recordsLength) || count < 0) {
                return nullptr;
            }
            // objectsArg throws on a bad object handle, and the catch turns that into a null
            // handle.
            try {
                std::vector<ObjectRef> all = objectsArg(objects, objectCount);
                // The record bytes are copied, so the caller may free its buffer after construct
                // returns.
                std::vector<uint8_t> bytes(records, records + recordsLength);
                return makeHandle<FileInfoRef>([&] {
                    return std::make_shared<TraceFileInfo>(
                        std::move(all), startTime, instantOf(startDateTime), std::move(bytes),
                        static_cast<uint64_t>(count));
                });
            } catch (...) {
                return nullptr;
            }
        },
        .getObjectCount =
            [](TamorHandle self, int32_t* out) {
                return fileInfoValue(
                    self, out, [](auto& f) { return static_cast<int32_t>(f.objects.size()); });
            },
        .getObject = [](TamorHandle self, int32_t i, TamorHandle* out) -> int32_t {
            if (out == nullptr) {
                return ResultCode::kInvalidArgument;
            }
            return onObject<FileInfoRef>(self, [&](FileInfoRef& f) -> int32_t {
                // With two objects, i = 2 returns kInternal.
                if (i < 0 || static_cast<size_t>(i) >= f->objects.size()) {
                    return ResultCode::kInternal;
                }
                // The handle shares the object with the file info, so setValue through it changes
                // the file info's object.
                return handOut(out, f->objects[static_cast<size_t>(i)]);
            });
        },
        .getStartTime =
            [](TamorHandle self, int64_t* out) {
                return fileInfoValue(self, out, [](auto& f) { return f.startTime; });
            },
        .getStartDateTime =
            [](TamorHandle self, int64_t* out) {
                // The stored start date-time goes back out as nanoseconds through instantNanos,
                // the reverse of the instantOf used in construct.
                return fileInfoValue(self, out,
                                     [](auto& f) { return instantNanos(f.startDateTime); });
            },
        .getRecords =
            [](TamorHandle self, uint8_t* out, int32_t outLength) {
                // Returns the byte count so a caller can ask first with a null out and then pass a
                // buffer: for 10 record bytes, outLength 8 gives kInvalidArgument and outLength 10
                // copies them and returns 10.
                return onObject<FileInfoRef>(self, [&](FileInfoRef& f) -> int32_t {
                    const auto count = static_cast<int32_t>(f->records.size());
                    // With no records, or with a null out, nothing is copied and only the count is
                    // returned.
                    if (out != nullptr && count > 0) {
                        if (outLength < count) {
                            return ResultCode::kInvalidArgument;
                        }
                        std::copy(f->records.begin(), f->records.end(), out);
                    }
                    return count;
                });
            },
        .getCount =
            [](TamorHandle self, int64_t* out) {
                return fileInfoValue(self, out,
                                     [](auto& f) { return static_cast<int64_t>(f.count); });
            },
        .getValidCount =
            [](TamorHandle self, int32_t* out) {
                return fileInfoValue(self, out, [](auto& f) { return f.validCount; });
            },
    };
}

TamorSymbolsTraceFileReader traceFileReaderSymbols() noexcept {
    return {
        .read =
            [](TamorHandle file, TamorHandle* out, TamorSymbolsFailureCallback onError,
               void* userData) {
                // Failures from the argument checks or the reader go to onError instead of being
                // thrown.
                return reportingFailures(onError, userData, [&] {
                    require(out != nullptr, "out is missing");
                    FileRef& open = fileArg(file);
                    // The read goes through the shared TraceFileReader instance on the open file;
                    // a failed result becomes a reported failure through valueOrThrow.
                    return handOut(out, valueOrThrow(TraceFileReader::instance().read(*open)));
                });
            },
    };
}

// The handle of a read TraceInfo vector, which the analyser and writer blocks take as their
// records argument.
TamorSymbolsTraceList traceInfoListSymbols() noexcept {
    return listSymbols<TraceInfo>();
}
TamorSymbolsTraceList packetTraceInfoListSymbols() noexcept {
    return listSymbols<PacketTraceInfo>();
}
TamorSymbolsTraceList msTraceInfoListSymbols() noexcept {
    return listSymbols<MsTraceInfo>();
}

// The analyser's three builders chain: the records list from makeTraceInfoList feeds
// makePacketTraceInfoList, and both lists feed makeMsTraceInfoList.
TamorSymbolsTraceAnalyser traceAnalyserSymbols() noexcept {
    return {
        .type = typeEntry<AnalyserRef>,
        .construct = [](TamorHandle fileInfo) -> TamorHandle {
            const FileInfoRef* info = valueOf<FileInfoRef>(fileInfo);
            // Rejects a wrong handle type and also a file-info handle whose pointer is empty.
            if (info == nullptr || !*info) {
                return nullptr;
            }
            // The analyser keeps a shared pointer to the file info, so the file info lives at
            // least as long as the analyser.
            return newHandle<AnalyserRef>([&] { return std::make_shared<TraceAnalyser>(*info); });
        },
        .makeTraceInfoList =
            [](TamorHandle self, TamorHandle* out, TamorSymbolsFailureCallback onError,
               void* userData) {
                return reportingFailures(onError, userData, [&] {
                    require(out != nullptr, "out is missing");
                    AnalyserRef& analyser =
                        argOf<AnalyserRef>(self, "the handle is not a TraceAnalyser");
                    // The built list is placed in a new shared vector, which gives the same handle
                    // type that traceInfoListSymbols works with.
                    return handOut(out, std::make_shared<TraceInfoList>(
                                            valueOrThrow(analyser->makeTraceInfoList())));
                });
            },
        .makePacketTraceInfoList =
            [](TamorHandle self, TamorHandle records, TamorHandle* out,
               TamorSymbolsFailureCallback onError, void* userData) {
                return reportingFailures(onError, userData, [&] {
                    require(out != nullptr, "out is missing");
                    AnalyserRef& analyser =
                        argOf<AnalyserRef>(self, "the handle is not a TraceAnalyser");
                    auto& list =
                        argOf<ListRef<TraceInfo>>(records, "records is not a TraceInfo list");
                    // The records must be a TraceInfo list handle; its vector goes to the analyser
                    // by reference.
                    return handOut(out, std::make_shared<PacketTraceInfoList>(valueOrThrow(
                                            analyser->makePacketTraceInfoList(*list))));
                });
            },
        .makeMsTraceInfoList =
            [](TamorHandle self, TamorHandle records, TamorHandle packets, TamorHandle* out,
               TamorSymbolsFailureCallback onError, void* userData) {
                return reportingFailures(onError, userData, [&] {
                    require(out != nullptr, "out is missing");
                    AnalyserRef& analyser =
                        argOf<AnalyserRef>(self, "the handle is not a TraceAnalyser");
                    auto& list =
                        argOf<ListRef<TraceInfo>>(records, "records is not a TraceInfo list");
                    auto& found = argOf<ListRef<PacketTraceInfo>>(
                        packets, "packets is not a PacketTraceInfo list");
                    // Both input lists must already exist, so makeTraceInfoList and
                    // makePacketTraceInfoList have to run before this call.
                    return handOut(out, std::make_shared<MsTraceInfoList>(valueOrThrow(
                                            analyser->makeMsTraceInfoList(*list, *found))));
                });
            },
    };
}

TamorSymbolsTraceFileWriter traceFileWriterSymbols() noexcept {
    return {
        .writeTraceInfoFile =
            [](TamorHandle file, const TamorHandle* objects, int32_t objectCount,
               TamorHandle records, TamorSymbolsFailureCallback onError, void* userData) {
                // The writer's result is returned as the call's result, and failures go to
                // onError.
                return reportingFailures(onError, userData, [&] {
                    FileRef& open = fileArg(file);
                    // The objects are checked before the records list, so a bad objects array is
                    // the failure reported first.
                    const std::vector<ObjectRef> all = objectsArg(objects, objectCount);
                    auto& list =
                        argOf<ListRef<TraceInfo>>(records, "records is not a TraceInfo list");
                    return TraceFileWriter::writeTraceInfoFile(*open, all, *list);
                });
            },
        .writePacketTraceFile =
            [](TamorHandle file, TamorHandle packets, int64_t startDateTime, TamorHandle units,
               TamorSymbolsFailureCallback onError, void* userData) {
                return reportingFailures(onError, userData, [&] {
                    FileRef& open = fileArg(file);
                    auto& found = argOf<ListRef<PacketTraceInfo>>(
                        packets, "packets is not a PacketTraceInfo list");
                    auto& made =
                        argOf<ListRef<MsTraceInfo>>(units, "units is not an MsTraceInfo list");
                    // The start date-time arrives as an int64_t and is turned into an instant by
                    // instantOf before writing.
                    return TraceFileWriter::writePacketTraceFile(*open, *found,
                                                                 instantOf(startDateTime), *made);
                });
            },
        .writeMsTraceFile =
            [](TamorHandle file, TamorHandle units, int64_t startDateTime,
               TamorSymbolsFailureCallback onError, void* userData) {
                return reportingFailures(onError, userData, [&] {
                    FileRef& open = fileArg(file);
                    auto& made =
                        argOf<ListRef<MsTraceInfo>>(units, "units is not an MsTraceInfo list");
                    // Only the unit list and the start date-time are written here; no packet list
                    // is taken.
                    return TraceFileWriter::writeMsTraceFile(*open, *made,
                                                             instantOf(startDateTime));
                });
            },
        .dateTimeStr = [](int64_t dateTime) -> char* {
            // Any exception while formatting gives a null text instead of escaping the call.
            try {
                return newText(TraceFileWriter::dateTimeStr(instantOf(dateTime)));
            } catch (...) {
                return nullptr;
            }
        },
    };
}

}  // namespace tamor::symbols
