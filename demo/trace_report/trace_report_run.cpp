/*
 * Drives the stream receiver library's trace tools through its symbol table to turn one trace file
 * into three CSV reports. Every object the library hands out goes straight into a Handle, which
 * returns it through the library's release function, and steps that can describe their failure
 * report it through keepFailure into a Failure. run reads the trace into a file-info object,
 * builds an analyser on it, derives records, then packets from the records, then media units from
 * both, and writes each report through writeReport, which opens, writes and closes one file.
 */
#include "demo/trace_report/trace_report_run.h"

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "rxlib/include/tamor/tamor_symbols.h"

namespace tamor::trace_report {

namespace {

const TamorSymbols& symbols() {
    return *libstreamrecv_symbols();
}

struct Release {
    // unique_ptr calls this only for a non-null handle, so release never sees null.
    void operator()(TamorObject* handle) const { symbols().generic.release(handle); }
};
using Handle = std::unique_ptr<TamorObject, Release>;

// The failure a step handed over through onError.
struct Failure {
    bool seen = false;
    int32_t code = 0;
    std::string message;
};

// A null failure means the library could not allocate a description, and code then stays 0. The
// message is copied and its string handed back with releaseString.
void keepFailure(void* userData, TamorHandle failure) {
    auto* kept = static_cast<Failure*>(userData);
    kept->seen = true;
    if (failure == nullptr) {
        kept->message = "(no description: out of memory)";
        return;
    }
    symbols().tamorError.getCode(failure, &kept->code);
    if (char* message = symbols().tamorError.getMessage(failure)) {
        kept->message = message;
        symbols().generic.releaseString(message);
    }
}

// Prints a failed step; false, so that a caller can return it.
bool fail(const std::string& step, int32_t code, const Failure& failure) {
    std::cerr << "trace_report: " << step << " failed: code " << code;
    if (failure.seen && !failure.message.empty()) {
        std::cerr << ": " << failure.message;
    }
    std::cerr << '\n';
    return false;
}

Handle openFile(const std::string& directory, const std::string& name, TamorHandle mode,
                Failure& failure) {
    return Handle(
        symbols().platformFile.open(directory.c_str(), name.c_str(), mode, keepFailure, &failure));
}

// Closes file, reporting a refused close (buffered rows may be lost there).
bool closeFile(TamorHandle file, const std::string& name) {
    // Closes with no error callback, so only the code is printed; the Handle still releases the
    // file object later.
    const int32_t closed = symbols().platformFile.close(file, nullptr, nullptr);
    if (closed < 0) {
        return fail("closing " + name, closed, Failure{});
    }
    return true;
}

// Opens name in directory for writing, runs write on it and closes it.
template <class Write>
bool writeReport(const std::string& directory, const char* name, Write&& write) {
    Failure failure;
    Handle file = openFile(directory, name, symbols().platformFileMode.Write(), failure);
    if (!file) {
        return fail(std::string("opening ") + name, failure.code, failure);
    }
    // write gives below zero on failure, or the count of rows it could not write.
    const int32_t result = write(file.get(), failure);
    // The file is closed before the result is judged, so a failed write still closes it.
    bool ok = closeFile(file.get(), name);
    if (result < 0) {
        return fail(std::string("writing ") + name, result, failure);
    }
    if (result > 0) {
        std::cerr << "trace_report: " << result << " rows of " << name << " were not written\n";
        ok = false;
    }
    return ok;
}

}  // namespace

bool run(const std::string& tracePath, const std::string& outputDirectory) {
    const TamorSymbols& s = symbols();
    const std::filesystem::path path(tracePath);
    // Splits the path for the library's directory-plus-name open: "logs/a.trc" gives "logs" and
    // "a.trc", a bare "a.trc" gives ".".
    const std::string directory = path.has_parent_path() ? path.parent_path().string() : ".";

    Failure failure;
    Handle traceFile =
        openFile(directory, path.filename().string(), s.platformFileMode.Read(), failure);
    if (!traceFile) {
        return fail("opening " + tracePath, failure.code, failure);
    }
    TamorHandle made = nullptr;
    int32_t result = s.traceFileReader.read(traceFile.get(), &made, keepFailure, &failure);
    // Wrapped before the result is checked, so whatever read handed out is released on failure
    // too. A refused close is printed but does not stop the run, since the trace has been read.
    Handle fileInfo(made);
    closeFile(traceFile.get(), tracePath);
    if (result != 0) {
        return fail("reading " + tracePath, result, failure);
    }

    Handle analyser(s.traceAnalyser.construct(fileInfo.get()));
    if (!analyser) {
        // construct takes no error callback, so the code is fixed at -6 and no message follows.
        return fail("making the analyser", -6, failure);
    }
    result = s.traceAnalyser.makeTraceInfoList(analyser.get(), &made, keepFailure, &failure);
    Handle records(made);
    if (result != 0) {
        return fail("decoding the records", result, failure);
    }
    // Each list builds on the earlier ones: packets need the records, units need records and
    // packets.
    result = s.traceAnalyser.makePacketTraceInfoList(analyser.get(), records.get(), &made,
                                                     keepFailure, &failure);
    Handle packets(made);
    if (result != 0) {
        return fail("following the packets", result, failure);
    }
    result = s.traceAnalyser.makeMsTraceInfoList(analyser.get(), records.get(), packets.get(),
                                                 &made, keepFailure, &failure);
    Handle units(made);
    if (result != 0) {
        return fail("following the media units", result, failure);
    }

    int32_t objectCount = 0;
    int64_t start = 0;
    if ((result = s.traceFileInfo.getObjectCount(fileInfo.get(), &objectCount)) != 0 ||
        (result = s.traceFileInfo.getStartDateTime(fileInfo.get(), &start)) != 0) {
        // These calls take no error callback, hence an empty Failure.
        return fail("reading the trace's contents", result, Failure{});
    }
    // objects owns each traced object; objectTable holds the same pointers as the plain array the
    // writer takes, valid while objects lives.
    std::vector<Handle> objects;
    std::vector<TamorHandle> objectTable;
    for (int32_t i = 0; i < objectCount; ++i) {
        if ((result = s.traceFileInfo.getObject(fileInfo.get(), i, &made)) != 0) {
            return fail("reading the traced objects", result, Failure{});
        }
        objects.emplace_back(made);
        objectTable.push_back(made);
    }

    bool ok = writeReport(outputDirectory, kTraceInfoFile, [&](TamorHandle file, Failure& f) {
        return s.traceFileWriter.writeTraceInfoFile(file, objectTable.data(), objectCount,
                                                    records.get(), keepFailure, &f);
    });
    // The call comes before && ok, so each report is attempted even when an earlier one failed.
    ok = writeReport(outputDirectory, kPacketTraceFile,
                     [&](TamorHandle file, Failure& f) {
                         return s.traceFileWriter.writePacketTraceFile(
                             file, packets.get(), start, units.get(), keepFailure, &f);
                     }) &&
         ok;
    ok = writeReport(outputDirectory, kMsTraceFile,
                     [&](TamorHandle file, Failure& f) {
                         return s.traceFileWriter.writeMsTraceFile(file, units.get(), start,
                                                                   keepFailure, &f);
                     }) &&
         ok;
    return ok;
}

}  // namespace tamor::trace_report
