// One read-phase transaction against a device whose every answer is scripted: container bytes
// and transfer statuses in, the transaction's result out.
#include <libusb-1.0/libusb.h>

#include "adaptor_common/MdError.h"
#include "tests/ptp_usb/usb_camera_fixture.h"

namespace ptp_usb_test {
namespace {

using qalo_mandek::MdError_TransactionFailed;
// Operation codes written into the scripted headers; kGetObjectInfo appears only as the code of
// data containers that carry our id yet belong to another operation.
constexpr uint16_t kGetObject = 0x1009, kGetObjectInfo = 0x1008;
constexpr uint32_t kTid = 2;  // OpenSession took 1

using Bytes = std::vector<uint8_t>;

// Takes the first sequence by value and returns it with the second appended, so the callers'
// vectors are left untouched.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// A data container of n bytes of data as the camera sends it: the whole container.
Bytes data(uint32_t n, uint32_t tid = kTid, uint8_t seed = 0) {
    // The header length counts the 12 header bytes, so data(4) is 16 bytes on the wire; type 2
    // marks data, and seed lets another transaction's payload differ from ours byte for byte.
    return cat(container(n + 12, 2, kGetObject, tid), pattern(n, seed));
}
Bytes okResponse(uint32_t tid = kTid, std::vector<uint32_t> params = {}) {
    // Length grows by four bytes per parameter: okResponse() is 12 bytes, and a response with
    // parameters {9, 8} is 20.
    return container(static_cast<uint32_t>(12 + 4 * params.size()), 3, 0x2001, tid, params);
}
Bytes slice(const Bytes& b, std::size_t from, std::size_t n) {
    // Callers keep from + n within b.size(); the rows use it to split one container across several
    // scripted transfers, as slice(k3000, 0, 1024) followed by slice(k3000, 1024, 1976).
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}
// The bytes with the twelve at `at` replaced by the given ones.
Bytes overlaid(Bytes b, std::size_t at, const Bytes& twelve) {
    // Copies all of `twelve` starting at `at`, so at + twelve.size() must not exceed b.size(); the
    // rows use it to plant a header or a response inside another transaction's payload without
    // changing that payload's length.
    std::copy(twelve.begin(), twelve.end(), b.begin() + static_cast<long>(at));
    return b;
}

// One scripted IN transfer: the bytes the device hands back and the libusb status it reports; an
// empty byte vector with LIBUSB_TRANSFER_ERROR scripts a failed read.
struct Step {
    Bytes bytes;
    int status = LIBUSB_TRANSFER_COMPLETED;
    // Whole packets not followed by the zero-length packet that would end the transmission.
    bool unterminated = false;
};

// Expected outcome of one row: the transaction's return value, the response code it reports, the
// count of data bytes stored, and the first response parameter, which stays 0 when the response
// carries none.
struct Row {
    const char* name;
    std::vector<Step> answers;
    int result;
    uint16_t responseCode;
    int32_t received;
    uint32_t firstParam = 0;
};

class ContainerTable : public UsbCameraTest {
  protected:
    void SetUp() override {
        // Installs a pause function that returns at once, so rows that read again after a failure
        // do not wait.
        SetUsbPauseForTest([](uint32_t) {});
        // The previous camera object is released before the bus is cleared, since each row calls
        // SetUp again on the same fixture.
        camera.reset();
        fakeusb::resetBus();
        fakeusb::UsbIdentity usb = cameraUsb();
        usb.serial = "SCRIPTED";
        usb.product = "QX-S";
        device = fakeusb::plugDevice(usb);
        camera = find("SCRIPTED");
        ASSERT_NE(camera, nullptr);
        // openCameraDevice consumes this first scripted answer, an OK response for transaction 1,
        // which is why the rows' own transaction id is 2.
        fakeusb::scriptIn(device, {camsim::SharedBytes(okResponse(1)), 0});
        ASSERT_EQ(camera->openCameraDevice(0), 0);
    }
};

// 2988 data bytes plus the 12-byte header make 3000 bytes, spanning three 1024-byte reads, so rows
// can fail or stop it partway.
const Bytes k3000 = data(2988);
// 1013 + 12 = 1025 bytes, one more than a 1024-byte read, so the last byte arrives in a second
// transfer.
const Bytes k1025 = data(1013);
// Announces 1024 data bytes; the last twelve are scripted apart.
const Bytes k1036 = cat(container(1036, 2, kGetObject, kTid), pattern(1012));

TEST_F(ContainerTable, ReadPhaseAnswers) {
    // Worked traces: after the first 1024 bytes of k3000 (1012 data bytes), 1976 bytes are still
    // due, so a lone 12-byte response with 0x2013 ends the phase with 0x2013 as the result and
    // 1012 received. After the first 1024 bytes of k1036, only 12 bytes are due, so the same 12
    // bytes are taken as image data (1024 received) and the OK response that follows ends the
    // transaction. A header announcing 0xFFFFFFF0 bytes keeps the 1012 bytes that arrived before
    // two failed reads.
    const Row rows[] = {
        {"data then response", {{data(4)}, {okResponse()}}, 0, 0x2001, 4},
        {"response with parameters instead of data",
         {{container(20, 3, 0x2019, kTid, {9, 8})}},
         0,
         0x2019,
         0,
         9},
        {"session already open instead of data", {{container(12, 3, 0x201E, kTid)}}, 0, 0x201E, 0},
        {"first read shorter than a header", {{Bytes(8, 1)}}, MdError_TransactionFailed, 0, 0},
        {"data container shorter than its header",
         {{cat(container(8, 2, kGetObject, kTid), Bytes(4))}},
         MdError_TransactionFailed,
         0,
         0},
        {"event container in place of data",
         {{container(12, 4, 0x4002, kTid)}},
         MdError_TransactionFailed,
         0,
         0},
        {"exactly 1024 bytes in one read", {{data(1012)}, {okResponse()}}, 0, 0x2001, 1012},
        {"1025 bytes: a second read of one byte",
         {{slice(k1025, 0, 1024)}, {slice(k1025, 1024, 1)}, {okResponse()}},
         0,
         0x2001,
         1013},
        {"Store_Not_Available in the middle of the data",
         {{slice(k3000, 0, 1024)}, {container(12, 3, 0x2013, kTid)}},
         0x2013,
         0,
         1012},
        {"image bytes that look like Store_Not_Available",
         {{slice(k1036, 0, 1024)}, {container(12, 3, 0x2013, kTid)}, {okResponse()}},
         0,
         0x2001,
         1024},
        {"a late response to another transaction first",
         {{okResponse(kTid - 1)}, {data(4)}, {okResponse(kTid - 1)}, {okResponse()}},
         0,
         0x2001,
         4},
        {"failed first read is read once more",
         {{{}, LIBUSB_TRANSFER_ERROR}, {data(4)}, {okResponse()}},
         0,
         0x2001,
         4},
        {"one failure in the rest is read again",
         {{slice(k3000, 0, 1024)},
          {{}, LIBUSB_TRANSFER_ERROR},
          {slice(k3000, 1024, 1976)},
          {okResponse()}},
         0,
         0x2001,
         2988},
        {"two failures in the rest end the phase",
         {{slice(k3000, 0, 1024)}, {{}, LIBUSB_TRANSFER_ERROR}, {{}, LIBUSB_TRANSFER_ERROR}},
         MdError_TransactionFailed,
         0,
         1012},
        {"data container in place of the response is skipped",
         {{data(4)}, {container(12, 2, 0x2001, kTid)}, {okResponse()}},
         0,
         0x2001,
         4},
        {"a container marked to skip is skipped",
         {{data(4)}, {container(12, 3, 0x02FD, kTid)}, {okResponse()}},
         0,
         0x2001,
         4},
        {"a fragment before the response is skipped",
         {{data(4)}, {Bytes(5, 0xEE)}, {okResponse()}},
         0,
         0x2001,
         4},
        {"response that never comes", {{data(4)}}, MdError_TransactionFailed, 0, 4},
        {"whole packets without the zero-length packet before the response, which goes on in "
         "the same read",
         {{data(4)}, {Bytes(512, 0xEE), LIBUSB_TRANSFER_COMPLETED, true}, {okResponse()}},
         0,
         0x2001,
         4},
        {"response with a failure code",
         {{data(4)}, {container(16, 3, 0xA102, kTid, {3})}},
         MdError_TransactionFailed,
         0xA102,
         4,
         3},
        {"length near 4 GiB keeps what fits",
         {{slice(cat(container(0xFFFFFFF0, 2, kGetObject, kTid), pattern(1012)), 0, 1024)},
          {{}, LIBUSB_TRANSFER_ERROR},
          {{}, LIBUSB_TRANSFER_ERROR}},
         MdError_TransactionFailed,
         0,
         1012},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row runs on a fresh camera object with the scripted device reopened.
        SetUp();
        for (const Step& s : row.answers) {
            // Every step of the row is queued before the transaction starts, so the order of the
            // answers is the whole script.
            fakeusb::scriptIn(device, {camsim::SharedBytes(s.bytes), s.status, 0, s.unterminated});
        }
        // A GetObject with parameter 7 whose data phase is read, with room for 4096 data bytes.
        Records r(kGetObject, {7}, NextPhaseRead, 4096);
        const Outcome o = run(*camera, r);
        EXPECT_EQ(o.result, row.result);
        EXPECT_EQ(o.responseCode, row.responseCode);
        EXPECT_EQ(o.received, row.received);
        // params[0] holds the response's first parameter and is compared with 0 when none was
        // sent; in the 0x2019 row, the parameters {9, 8} give 9.
        EXPECT_EQ(o.params[0], row.firstParam);
        // Dropped at the end of each row, so the next SetUp's reset and bus clearing start with no
        // open camera.
        camera.reset();
    }
}

// What an earlier transaction left on the pipe (its data, its response, stale responses) ahead of
// this one's data: skipped whole, container by container, up to the skip limit; this
// transaction's own data is what it takes, or the phase fails.
TEST_F(ContainerTable, AnotherTransactionsDataIsNeverTaken) {
    // The last two rows queue exactly this many leftover containers (32 data and 32 responses),
    // and then one more data container, 65 in all, which fails the phase.
    constexpr int kSkipLimit = 64;
    constexpr uint8_t kOther = 7;  // the earlier transaction's bytes
    // The earlier transaction, id 1, uses payload seed 7, so any of its bytes stored by mistake
    // differ from pattern(received) in the check at the end of each row.
    const Bytes other3000 = data(2988, kTid - 1, kOther);
    // n identical steps, each carrying the whole container in its own transfer with a completed
    // status.
    auto repeated = [](const Bytes& bytes, int n) { return std::vector<Step>(n, Step{bytes}); };
    // Concatenates two scripts: the leftovers first, then this transaction's answers.
    auto then = [](std::vector<Step> a, const std::vector<Step>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // This transaction's 4-byte data and its OK response, the tail of most rows.
    const std::vector<Step> ours = {{data(4)}, {okResponse()}};
    // Traced cases: when the earlier data is cut at 1024 bytes without the zero-length packet,
    // k3000 can still follow and is taken whole, with 2988 received. data(3000000) in the 3 MB row
    // fills only the 4096-byte room, so 4096 are reported. In the "cannot be told" row, data(512)
    // of id 1 is 524 bytes and its last twelve are overwritten by our OK response, which then ends
    // the read on a packet boundary, so the phase fails with nothing received.
    const Row rows[] = {
        {"its data and response", then({{data(4, kTid - 1, kOther)}, {okResponse(kTid - 1)}}, ours),
         0, 0x2001, 4},
        {"its data longer than one read", then({{other3000}}, ours), 0, 0x2001, 4},
        {"its data in two transfers",
         then({{slice(other3000, 0, 1024)}, {slice(other3000, 1024, 1976)}}, ours), 0, 0x2001, 4},
        {"its data cut short: the skip ends with the camera's transmission",
         then({{slice(other3000, 0, 1500)}}, ours), 0, 0x2001, 4},
        {"its data cut short in its first read", then({{slice(other3000, 0, 600)}}, ours), 0,
         0x2001, 4},
        {"its data cut short at whole packets: the zero-length packet ends the skip",
         then({{slice(other3000, 0, 1024)}}, ours), 0, 0x2001, 4},
        {"its data cut short at whole packets without the zero-length packet",
         then({{slice(other3000, 0, 1024), LIBUSB_TRANSFER_COMPLETED, true}}, ours), 0, 0x2001, 4},
        {"its data cut short at whole packets without the zero-length packet, then ours of "
         "3,000 bytes",
         {{slice(other3000, 0, 1024), LIBUSB_TRANSFER_COMPLETED, true}, {k3000}, {okResponse()}},
         0,
         0x2001,
         2988},
        {"its data cut short at whole packets without the zero-length packet, then our response "
         "in place of data",
         {{slice(other3000, 0, 1024), LIBUSB_TRANSFER_COMPLETED, true},
          {container(16, 3, 0x2019, kTid, {9})}},
         0,
         0x2019,
         0},
        {"its data cut short on whole packets without the zero-length packet, then ours in the "
         "same read",
         then({{slice(other3000, 0, 1536), LIBUSB_TRANSFER_COMPLETED, true}}, ours), 0, 0x2001, 4},
        {"a whole truthful packet of its data without the zero-length packet, then ours of "
         "3,000 bytes in the same read",
         {{data(500, kTid - 1, kOther), LIBUSB_TRANSFER_COMPLETED, true}, {k3000}, {okResponse()}},
         0,
         0x2001,
         2988},
        // Image bytes of its own that happen to hold our id where a header's id would be.
        {"its whole data with our id in its bytes at a packet boundary of the first read",
         then({{overlaid(other3000, 512, container(0x5A5A5A5A, 0x5A5A, 0x5A5A, kTid))}}, ours), 0,
         0x2001, 4},
        {"its whole data with our id in its bytes at a packet boundary of a later read",
         then({{overlaid(data(200000, kTid - 1, kOther), 150016,
                         container(0x5A5A5A5A, 0x5A5A, 0x5A5A, kTid))}},
              ours),
         0, 0x2001, 4},
        // Its whole data (truthful: it ends where it says) holding what looks like ours.
        {"its whole data with our data header at a packet boundary",
         then({{overlaid(other3000, 512, container(112, 2, kGetObject, kTid))}}, ours), 0, 0x2001,
         4},
        {"its whole data with our OK response at a packet boundary",
         then({{overlaid(other3000, 512, okResponse())}}, ours), 0, 0x2001, 4},
        {"its whole data with our data header of a false length at a packet boundary",
         then({{overlaid(other3000, 512, container(0xFFFFFFF0, 2, kGetObject, kTid))}}, ours), 0,
         0x2001, 4},
        {"its whole data ending with what looks like our response: which it is cannot be told",
         then({{overlaid(data(512, kTid - 1, kOther), 512, okResponse())}}, ours),
         MdError_TransactionFailed, 0, 0},
        {"its data cut short at whole packets without the zero-length packet, then ours of "
         "whole packets without it either, then our response",
         {{slice(data(100000, kTid - 1, kOther), 0, 1024), LIBUSB_TRANSFER_COMPLETED, true},
          {data(1012), LIBUSB_TRANSFER_COMPLETED, true},
          {okResponse()}},
         0,
         0x2001,
         1012},
        {"its data cut short at whole packets without the zero-length packet, then ours of "
         "3 MB",
         {{slice(data(100000, kTid - 1, kOther), 0, 1024), LIBUSB_TRANSFER_COMPLETED, true},
          {data(3000000)},
          {okResponse()}},
         0,
         0x2001,
         4096},
        {"a whole packet of its data without the zero-length packet, then our response in the "
         "same read",
         {{slice(other3000, 0, 512), LIBUSB_TRANSFER_COMPLETED, true},
          {container(16, 3, 0x2019, kTid, {9})}},
         0,
         0x2019,
         0},
        {"its data cut short at whole packets without the zero-length packet, then a container "
         "of ours of an unknown type",
         {{slice(other3000, 0, 2048), LIBUSB_TRANSFER_COMPLETED, true},
          {cat(container(800, 5, kGetObject, kTid), Bytes(788))}},
         MdError_TransactionFailed,
         0,
         0},
        // What a session whose numbering started over left: our id, another operation's data.
        {"a data container of our id and another operation's code",
         then({{cat(container(3000, 2, kGetObjectInfo, kTid), pattern(2988, kOther))}}, ours), 0,
         0x2001, 4},
        {"a data container of our id and another operation's code, ending on whole packets",
         then({{cat(container(1024, 2, kGetObjectInfo, kTid), pattern(1012, kOther))}}, ours), 0,
         0x2001, 4},
        {"another's data, then a data container of our id and another operation's code",
         then({{other3000}, {cat(container(100, 2, kGetObjectInfo, kTid), pattern(88, kOther))}},
              ours),
         0, 0x2001, 4},
        {"a data container of our id and another operation's code, then another's data",
         then({{cat(container(100, 2, kGetObjectInfo, kTid), pattern(88, kOther))}, {other3000}},
              ours),
         0, 0x2001, 4},
        {"its whole data of whole packets with our data header at a packet boundary, then a "
         "data container of our id and another operation's code",
         then({{overlaid(data(1012, kTid - 1, kOther), 512, container(512, 2, kGetObject, kTid))},
               {container(12, 2, kGetObjectInfo, kTid)}},
              ours),
         0, 0x2001, 4},
        {"its whole data of whole packets with our data header at a packet boundary, then ours "
         "with its header sent apart",
         {{overlaid(data(1012, kTid - 1, kOther), 512, container(512, 2, kGetObject, kTid))},
          {container(16, 2, kGetObject, kTid)},
          {pattern(4)},
          {okResponse()}},
         0,
         0x2001,
         4},
        {"its whole data with our data header at a packet boundary ending where it ends, then "
         "ours with its header sent apart",
         {{overlaid(other3000, 1536, container(1464, 2, kGetObject, kTid))},
          {container(16, 2, kGetObject, kTid)},
          {pattern(4)},
          {okResponse()}},
         0,
         0x2001,
         4},
        {"as many containers as the skip limit",
         then(then(repeated(data(4, kTid - 1, kOther), kSkipLimit / 2),
                   repeated(okResponse(kTid - 1), kSkipLimit / 2)),
              ours),
         0, 0x2001, 4},
        {"one container beyond the skip limit",
         then(then(repeated(data(4, kTid - 1, kOther), kSkipLimit / 2 + 1),
                   repeated(okResponse(kTid - 1), kSkipLimit / 2)),
              ours),
         MdError_TransactionFailed, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        for (const Step& s : row.answers) {
            fakeusb::scriptIn(device, {camsim::SharedBytes(s.bytes), s.status, 0, s.unterminated});
        }
        Records r(kGetObject, {7}, NextPhaseRead, 4096);
        const Outcome o = run(*camera, r);
        EXPECT_EQ(o.result, row.result);
        EXPECT_EQ(o.responseCode, row.responseCode);
        EXPECT_EQ(o.received, row.received);
        // Only this transaction's bytes, or none.
        const auto stored = static_cast<std::size_t>(row.received);
        // The whole 4096-byte buffer is checked: our pattern for the received count, then zeros,
        // so a single stored byte of the earlier transaction's seed-7 payload fails the row.
        EXPECT_EQ(Bytes(r.readData(), r.readData() + 4096),
                  cat(pattern(stored), Bytes(4096 - stored)));
        camera.reset();
    }
}

}  // namespace
}  // namespace ptp_usb_test
