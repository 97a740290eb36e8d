/*
 * Returns a spoiled copy of a datagram, either cut below header size or with one header field
 * rewritten in place.
 */
#include "testsupport/malformer.h"

#include <algorithm>

#include "testsupport/header_fields.h"
#include "testsupport/wire_writer.h"

namespace tamor::sim {

Datagram malform(const Datagram& d, Malform kind) {
    Datagram out = d;
    // Short is handled before the header check, so a datagram without a header is cut too. One
    // already under 63 bytes stays as it is.
    if (kind == Malform::Short) {
        out.bytes.resize(std::min<size_t>(out.bytes.size(), kHeaderSize - 1));
        return out;
    }
    if (!out.hasHeader || out.bytes.size() < kHeaderSize) {
        return out;
    }
    WireWriter w(out.bytes);
    switch (kind) {
        case Malform::BadMagic:
            w.put8(4, 'X');
            break;
        case Malform::SignedFlags:
            w.put8(56, 0x80);
            w.put8(58, 0xFF);
            break;
        case Malform::WildBase:
            // seqb is taken from the datagram's own sequence number and wrapped to 31 bits. For
            // example, 0x7FFFFFF0 gives 0x3D8.
            w.put32(12, (seq31Of(d.fullSeq) + 1000) & 0x7FFFFFFF);
            break;
        case Malform::Short:
            break;
    }
    return out;
}

}  // namespace tamor::sim
