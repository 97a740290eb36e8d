// The managed records through the table: start option, output unit, loss and debug records.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "rxlib/data/result_code.h"
#include "tests/symbols/symbols_host.h"

namespace tamor::symbols_test {
namespace {

// Every test here reaches the StartOption entries through the shared table.
const TamorSymbolsStartOption& opt() {
    return table().startOption;
}

// Calls an int32 getter, expects success, and returns the value; a failure is reported but still
// returns 0.
int32_t intOf(int32_t (*get)(TamorHandle, int32_t*), TamorHandle self) {
    int32_t value = 0;
    EXPECT_EQ(get(self, &value), 0);
    return value;
}

// The code an optional length-code getter gave, or -100 for none.
int32_t codeOf(TamorHandle (*get)(TamorHandle), TamorHandle self) {
    // The getter returns either a boxed int32 or null, and null maps to the -100 marker.
    Handle boxed(get(self));
    if (!boxed) {
        return -100;
    }
    int32_t code = 0;
    EXPECT_EQ(table().generic.unboxInt32(boxed.get(), &code), 0);
    return code;
}

// construct takes the video, audio and meta ports, the down-time limit, and then the secret key,
// the iv and the auth key, each followed by its length. An option built this way keeps the key
// bytes but has no length codes, so both code getters return null.
TEST(SymbolsStartOption, ManagedOptionKeepsKeysWithoutCodes) {
    const std::array<uint8_t, 16> key{1, 2, 3};
    const std::array<uint8_t, 8> iv{9, 8, 7, 6, 5, 4, 3, 2};
    Handle option(opt().construct(55101, -1, 0, 5, key.data(), 16, iv.data(), 8, nullptr, 0));
    ASSERT_TRUE(option);
    EXPECT_EQ(intOf(opt().getVideoPort, option.get()), 55101);
    EXPECT_EQ(intOf(opt().getAudioPort, option.get()), -1);
    EXPECT_EQ(intOf(opt().getMetaPort, option.get()), 0);
    EXPECT_EQ(intOf(opt().getDownTimeLimit, option.get()), 5);

    std::array<uint8_t, 16> out{};
    // getSecretKey copies the key and returns its byte count when the array has room. With too
    // little room it fails with kInvalidArgument; with a null array it returns only the size; with
    // no key at all it returns -1.
    EXPECT_EQ(opt().getSecretKey(option.get(), out.data(), 16), 16);
    EXPECT_EQ(out, key);
    EXPECT_EQ(opt().getSecretKey(option.get(), out.data(), 15),
              ResultCode::kInvalidArgument);                        // no room
    EXPECT_EQ(opt().getIv(option.get(), nullptr, 0), 8);            // size only
    EXPECT_EQ(opt().getAuthKey(option.get(), out.data(), 16), -1);  // absent
    EXPECT_EQ(codeOf(opt().getSecretKeyLen, option.get()), -100);
    EXPECT_EQ(codeOf(opt().getAuthKeyLen, option.get()), -100);

    // A negative key length makes construct return null.
    EXPECT_EQ(opt().construct(0, 0, 0, 0, key.data(), -1, nullptr, 0, nullptr, 0), nullptr);
}

// A C record stores secretKeyLen as a code, not as a byte count. With code 2 the key read back is
// 32 bytes long, and the code itself reads back as 2. The auth key code reads back as 0, where a
// managed option gives none.
TEST(SymbolsStartOption, FromCRecord) {
    const std::array<uint8_t, 32> key{};
    const std::array<uint8_t, 8> iv{};
    ::TamorStartOption record{};
    record.videoPort = 50000;
    record.secretKey = key.data();
    record.secretKeyLen = 2;
    record.iv = iv.data();
    TamorHandle out = nullptr;
    ASSERT_EQ(opt().from(&record, &out), 0);
    Handle option(out);
    EXPECT_EQ(intOf(opt().getVideoPort, option.get()), 50000);
    EXPECT_EQ(opt().getSecretKey(option.get(), nullptr, 0), 32);
    EXPECT_EQ(codeOf(opt().getSecretKeyLen, option.get()), 2);
    EXPECT_EQ(codeOf(opt().getAuthKeyLen, option.get()), 0);

    record.secretKeyLen = 0;  // a key without its length code
    out = nullptr;
    EXPECT_EQ(opt().from(&record, &out), ResultCode::kInvalidArgument);
    EXPECT_EQ(out, nullptr);

    ASSERT_EQ(opt().from(nullptr, &out), 0);  // null: all defaults
    Handle defaults(out);
    EXPECT_EQ(intOf(opt().getVideoPort, defaults.get()), 0);
    EXPECT_EQ(opt().getSecretKey(defaults.get(), nullptr, 0), -1);
}

// The output record's data is a window at offset 1, length 2, over wrapped storage. The window and
// storage handles are dropped before reading, and the record still yields BB CC, so it keeps that
// storage alive.
TEST(SymbolsOutputInfo, DataSharesTheUnitsBytes) {
    const std::array<uint8_t, 4> bytes{0xAA, 0xBB, 0xCC, 0xDD};
    Handle storage(table().buffer.wrap(bytes.data(), 4));
    Handle window(table().buffer.construct(storage.get(), 1, 2));
    const TamorSymbolsOutputInfo& o = table().outputInfo;
    // The arguments after the data are pts 100, dts 90, kind 1, format 0 and frame type 1, which
    // the getters below read back.
    Handle info(o.construct(window.get(), 100, 90, 1, 0, 1));
    ASSERT_TRUE(info);
    window.reset();
    storage.reset();

    int64_t pts = 0;
    int64_t dts = 0;
    ASSERT_EQ(o.getPts(info.get(), &pts), 0);
    ASSERT_EQ(o.getDts(info.get(), &dts), 0);
    EXPECT_EQ(pts, 100);
    EXPECT_EQ(dts, 90);
    EXPECT_EQ(intOf(o.getKind, info.get()), 1);
    EXPECT_EQ(intOf(o.getFormat, info.get()), 0);
    EXPECT_EQ(intOf(o.getFrameType, info.get()), 1);

    TamorHandle out = nullptr;
    ASSERT_EQ(o.getData(info.get(), &out), 0);
    Handle data(out);
    std::array<uint8_t, 2> unit{};
    EXPECT_EQ(table().buffer.toByteArray(data.get(), unit.data(), 2), 2);
    EXPECT_EQ(unit[0], 0xBB);
    EXPECT_EQ(unit[1], 0xCC);
    EXPECT_EQ(o.construct(nullptr, 0, 0, 0, 0, 0), nullptr);  // data must be a buffer
}

// Each field of the lost-data and debug-event records reads back exactly as it was given to
// construct; the eight counters are checked in the order they were passed.
TEST(SymbolsRecords, FieldsReadBack) {
    Handle lost(table().dataLostInfo.construct(10, 3));
    EXPECT_EQ(intOf(table().dataLostInfo.getTotalSlices, lost.get()), 10);
    EXPECT_EQ(intOf(table().dataLostInfo.getLostSlices, lost.get()), 3);

    const TamorSymbolsDebugEventInfo& d = table().debugEventInfo;
    Handle event(d.construct(0.25F, 1, 2, 3, 4, 5, 6, 7, 8));
    float ratio = 0;
    ASSERT_EQ(d.getFecNeededRatio(event.get(), &ratio), 0);
    EXPECT_EQ(ratio, 0.25F);
    const struct {
        int32_t (*get)(TamorHandle, int32_t*);
        int32_t value;
    } counters[] = {
        {d.getFecRecoverFailed, 1}, {d.getDecryptFailed, 2},  {d.getAuthFailed, 3},
        {d.getHeavyPacketLoss, 4},  {d.getJpegSliceError, 5}, {d.getMetaSliceError, 6},
        {d.getFecNeededBlocks, 7},  {d.getFecCleanBlocks, 8},
    };
    for (const auto& counter : counters) {
        EXPECT_EQ(intOf(counter.get, event.get()), counter.value);
    }

    // A freshly constructed video format reads as zeros. The audio format's getter refuses a video
    // format handle with kInvalidArgument.
    Handle video(table().videoFormat.construct());
    int64_t bitRate = -1;
    ASSERT_EQ(table().videoFormat.getBitRate(video.get(), &bitRate), 0);
    EXPECT_EQ(bitRate, 0);  // a new record holds zeros
    EXPECT_EQ(intOf(table().videoFormat.getWidth, video.get()), 0);
    EXPECT_EQ(table().audioFormat.getBitRate(video.get(), &bitRate), ResultCode::kInvalidArgument);
}

}  // namespace
}  // namespace tamor::symbols_test
