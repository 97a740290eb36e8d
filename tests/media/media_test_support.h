/*
 * Helpers for feeding the restorer and checking its output. Loaders read binary fixtures and
 * tab-separated expectation tables from TAMOR_FIXTURES_DIR, and splitters cut H.264 and ADTS
 * streams into units. SliceMaker wraps those units as slices with running indexes, and fakes
 * record deliveries, container reports and log lines. The recording fakes guard their lists with a
 * mutex, and the ones that hand out results return copies, so tests read a snapshot after feeding.
 */
#pragma once

#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rxlib/data/media_slice_info.h"
#include "rxlib/logging/log_printer.h"
#include "rxlib/media/restore_callback.h"
#include "rxlib/parser/buffer_window.h"
#include "rxlib/report/rx_information.h"

namespace tamor::test {

using Bytes = std::vector<uint8_t>;

// Reads the whole file as bytes; a file that cannot be opened yields an empty result.
inline Bytes readFixture(const std::string& name) {
    std::ifstream in(TAMOR_FIXTURES_DIR "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Tab-separated fixture table: rows of the header's column names to values.
inline std::vector<std::map<std::string, std::string>> readTable(const std::string& name) {
    std::ifstream in(TAMOR_FIXTURES_DIR "/" + name);
    // Splits on every tab and keeps empty cells: a, tab, tab, b gives a, an empty cell and b, and
    // a trailing tab gives a final empty cell.
    auto split = [](const std::string& line) {
        std::vector<std::string> cells;
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
            cells.push_back(line.substr(start, tab - start));
        }
        cells.push_back(line.substr(start));
        return cells;
    };
    std::string line;
    // The first line is the header naming the columns.
    std::getline(in, line);
    const auto header = split(line);
    std::vector<std::map<std::string, std::string>> rows;
    while (std::getline(in, line)) {
        const auto cells = split(line);
        std::map<std::string, std::string> row;
        // Pairs cells with columns only up to the shorter of the two, so extra cells are ignored
        // and a short row lacks the keys of its missing columns.
        for (size_t i = 0; i < header.size() && i < cells.size(); ++i)
            row[header[i]] = cells[i];
        rows.push_back(row);
    }
    return rows;
}

// Access units of a start-code stream whose units each begin with an access unit delimiter.
inline std::vector<Bytes> splitAtDelimiters(const Bytes& stream) {
    // Start code followed by NAL header 0x09, the H.264 access unit delimiter.
    const Bytes aud = {0, 0, 0, 1, 0x09};
    std::vector<size_t> starts;
    // Each match starts a unit. Bytes before the first delimiter belong to no unit, and a stream
    // without any delimiter gives no units.
    for (size_t i = 0; i + aud.size() <= stream.size(); ++i) {
        if (std::equal(aud.begin(), aud.end(), stream.begin() + i))
            starts.push_back(i);
    }
    std::vector<Bytes> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        // Each unit runs to the next delimiter or to the end: delimiters at 0 and 120 in a
        // 300-byte stream give units of 120 and 180 bytes.
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
        units.emplace_back(stream.begin() + starts[k], stream.begin() + end);
    }
    return units;
}

// Access units of a length-prefixed stream, cut where an access unit delimiter unit starts.
inline std::vector<Bytes> splitLengthPrefixed(const Bytes& stream) {
    std::vector<Bytes> units;
    // Requires the four-byte length plus at least the NAL header byte before reading.
    for (size_t p = 0; p + 4 < stream.size();) {
        // Big-endian 32-bit length of the NAL unit after the prefix.
        const size_t len = (size_t{stream[p]} << 24) | (size_t{stream[p + 1]} << 16) |
                           (size_t{stream[p + 2]} << 8) | stream[p + 3];
        // The NAL type is the low five bits of the byte after the prefix. Type 9 starts a new
        // access unit, and the very first NAL starts one even when it is not a delimiter.
        if ((stream[p + 4] & 0x1F) == 9 || units.empty())
            units.emplace_back();
        // Keeps the length prefix with each NAL, so units stay in length-prefixed form.
        units.back().insert(units.back().end(), stream.begin() + p, stream.begin() + p + 4 + len);
        p += 4 + len;
    }
    return units;
}

// ADTS frames, cut by the 13-bit frame length of each header.
inline std::vector<Bytes> splitAdts(const Bytes& stream) {
    std::vector<Bytes> frames;
    for (size_t p = 0; p + 7 <= stream.size();) {
        // The 13-bit length spans the low 2 bits of byte 3, all of byte 4 and the top 3 bits of
        // byte 5: bytes 0x00, 0x20, 0x00 give 0x20 << 3 = 256.
        const size_t len = ((size_t{stream[p + 3]} & 0x03) << 11) | (size_t{stream[p + 4]} << 3) |
                           (stream[p + 5] >> 5);
        // Stops at a length below the 7-byte header or one running past the stream, dropping the
        // rest.
        if (len < 7 || p + len > stream.size())
            break;
        frames.emplace_back(stream.begin() + p, stream.begin() + p + len);
        p += len;
    }
    return frames;
}

// Makes the slices of frames the way the checker hands them on: each slice a window inside a
// shared ring-like storage, with running slice indexes.
class SliceMaker {
  public:
    SliceMaker(int32_t kind, int32_t format) : kind_(kind), format_(format) {}

    // A slice over a copy of bytes, placed at a nonzero index of its own storage.
    MediaSliceInfo slice(const Bytes& bytes, int64_t pts, int32_t tms, bool isLast) {
        // The window starts at storage index 7 with 3 spare bytes after it, so slice bytes never
        // begin at index 0; a 10-byte slice sits in 20 bytes of storage.
        constexpr int32_t offset = 7;
        const auto n = static_cast<int32_t>(bytes.size());
        Buffer storage = Buffer::create(n + offset + 3);
        storage.index = offset;
        // An empty slice appends nothing and leaves a zero-size window, as the filler slices in
        // the tests need.
        if (n > 0)
            storage.append(bytes, 0, n);
        MediaSliceInfo s(storage);
        // Indexes run on across every slice and frame of one maker, which is why tests start a new
        // maker with each new restorer.
        s.sliceIndex = next_++;
        s.pts = pts;
        // dts is always one below pts.
        s.dts = pts - 1;
        s.kind = streamKindOf(kind_);
        s.format = format_;
        s.tms = tms;
        s.isLast = isLast;
        return s;
    }

    // A frame cut into slices of at most sliceSize bytes.
    std::vector<MediaSliceInfo> frame(const Bytes& bytes, int64_t pts, size_t sliceSize = 1400) {
        // Cuts into sliceSize pieces with a shorter last one: 250 bytes at 100 give 100, 100 and
        // 50.
        std::vector<Bytes> parts;
        for (size_t p = 0; p < bytes.size(); p += sliceSize) {
            parts.emplace_back(bytes.begin() + p,
                               bytes.begin() + std::min(bytes.size(), p + sliceSize));
        }
        // An empty frame still gives one empty slice, so every frame has a last slice.
        if (parts.empty())
            parts.emplace_back();
        std::vector<MediaSliceInfo> slices;
        for (size_t i = 0; i < parts.size(); ++i) {
            // Every slice carries the frame's slice count as tms, and only the final slice is
            // marked last.
            slices.push_back(
                slice(parts[i], pts, static_cast<int32_t>(parts.size()), i + 1 == parts.size()));
        }
        return slices;
    }

    int64_t nextIndex() const { return next_; }

  private:
    int32_t kind_;
    int32_t format_;
    int64_t next_ = 0;
};

// One delivery as the target saw it, with a copy of its bytes.
struct Delivery {
    int32_t id = 0;
    Bytes bytes;
    int64_t pts = 0;
    int64_t dts = 0;
    int32_t kind = 0;
    int32_t format = 0;
    int32_t frameType = 0;
    std::optional<TamorDataLostInfo> lost;
};

inline Delivery record(int32_t id, const TamorOutputInfo& info,
                       const std::optional<TamorDataLostInfo>& lost) {
    // Copies the window's bytes, so the record does not depend on info.data after the call
    // returns.
    const auto bytes = bufferWindow(info.data);
    return Delivery{id,
                    Bytes(bytes.begin(), bytes.end()),
                    info.pts,
                    info.dts,
                    info.kind,
                    info.format,
                    info.frameType,
                    lost};
}

// Records every delivery; returns no future.
class RecordingCallback : public RestoreCallback {
  public:
    JobFuture onReceiveData(int32_t id, const TamorOutputInfo& info,
                            const std::optional<TamorDataLostInfo>& lost) override {
        // mutex_ guards the list, which deliveries() also reads under the lock.
        std::lock_guard lock(mutex_);
        deliveries_.push_back(record(id, info, lost));
        return JobFuture();
    }
    // Returns a copy, so later deliveries do not change a list a test is reading.
    std::vector<Delivery> deliveries() const {
        std::lock_guard lock(mutex_);
        return deliveries_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Delivery> deliveries_;
};

// Counts what the pipeline reports to its container.
class FakeRxInformation : public IRxInformation {
  public:
    // Defaulted == lets a test match a whole report in one EXPECT_EQ.
    struct Size {
        int32_t width, height, rate;
        bool operator==(const Size&) const = default;
    };
    struct Audio {
        int32_t sampleRate, channel;
        bool operator==(const Audio&) const = default;
    };

    // Counted reports go through add() under mutex_; reports with empty bodies are ignored.
    void downTimeElapsed() override { add(downTime); }
    void notifyAuthFailed(int32_t) override {}
    void notifyDecryptFailed(int32_t) override {}
    void notifyFecRecover(int32_t, bool) override {}
    void notifyFecRecoverFailed(int32_t) override {}
    void notifyHeavyPacketLoss(int32_t) override {}
    void notifyUndelivered(int32_t, int32_t) override {}
    void notifyRefusedPackets(int32_t, int32_t) override {}
    void notifyJpegSliceError(int32_t) override { add(jpegSliceErrors); }
    void notifyMetaSliceError(int32_t) override { add(metaSliceErrors); }
    void updateAudioFormat(int32_t) override {}
    void updateResolutionAndRate(int32_t width, int32_t height, int32_t rate) override {
        std::lock_guard lock(mutex_);
        sizes.push_back({width, height, rate});
    }
    void updateSampleRateAndChannel(int32_t sampleRate, int32_t channel) override {
        std::lock_guard lock(mutex_);
        audio.push_back({sampleRate, channel});
    }
    void updateVideoFormat(int32_t) override {}

    // Public, so tests reset and read the counters and lists directly between cases.
    std::mutex mutex_;
    int downTime = 0;
    int jpegSliceErrors = 0;
    int metaSliceErrors = 0;
    std::vector<Size> sizes;
    std::vector<Audio> audio;

  private:
    void add(int& counter) {
        std::lock_guard lock(mutex_);
        ++counter;
    }
};

// Keeps the log lines for checks.
class CapturePrinter : public LogPrinter {
  public:
    void log(std::string_view line) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    }
    // Substring match against each kept line, so a test can check a message whose tail varies.
    bool contains(std::string_view text) const {
        std::lock_guard lock(mutex_);
        for (const auto& l : lines_) {
            if (l.find(text) != std::string::npos)
                return true;
        }
        return false;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace tamor::test
