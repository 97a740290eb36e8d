/*
 * Writes HeaderFields into the 64-byte stream header at fixed offsets behind the magic, and reads
 * a full sequence number back out of an encoded header.
 */
#include "testsupport/header_fields.h"

#include "testsupport/wire_writer.h"

namespace tamor::sim {

std::array<uint8_t, kHeaderSize> encodeHeader(const HeaderFields& f) {
    // Zero-initialised, so the bytes no field covers (26 to 31, 48 to 55 and 59 to 63) go out as
    // zeros.
    std::array<uint8_t, kHeaderSize> out{};
    WireWriter w(out);
    static constexpr std::array<uint8_t, 5> kMagic{'T', 'A', 'M', 'O', 'R'};
    w.putBytes(0, kMagic);
    w.put8(5, f.ver);
    w.put8(6, f.ptype);
    w.put8(7, f.rc);
    w.put32(8, f.seq);
    w.put32(12, f.seqb);
    w.put8(16, f.fbs);
    w.put8(17, f.pp);
    w.put16(18, f.tms);
    w.put32(20, f.spare);
    w.put16(24, f.padding);
    w.put64(32, static_cast<uint64_t>(f.pts));
    w.put64(40, static_cast<uint64_t>(f.dts));
    w.put8(56, f.cryptAlgo);
    w.put8(57, f.keyLength);
    w.put8(58, f.auth);
    return out;
}

int64_t fullSeqOfHeader(const uint8_t* header) {
    const uint32_t seq = uint32_t{header[8]} << 24 | uint32_t{header[9]} << 16 |
                         uint32_t{header[10]} << 8 | header[11];
    // The top bit of seq is masked off. For example, rc 2 with seq bytes 80 00 00 05 gives 2 *
    // 2^31 + 5 = 4294967301.
    return int64_t{header[7]} * kSeqRollover + (seq & 0x7FFFFFFF);
}

}  // namespace tamor::sim
