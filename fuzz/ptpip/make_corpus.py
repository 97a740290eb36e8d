#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_ptpip_client: scripts of a camera that answers the whole
connection sequence, the operations and the CloseSession, with events and probes on the event
connection during the transactions, and a few that go wrong at chosen steps."""
import os
import struct
import sys


def packet(kind, body=b""):
    return struct.pack("<II", 8 + len(body), kind) + body


def response(code, tid, *params):
    return packet(7, struct.pack("<HI", code, tid) + b"".join(struct.pack("<I", p) for p in params))


def data_in(tid, payload, code=0x2001, *params):
    return (packet(9, struct.pack("<IQ", tid, len(payload))) + packet(10, struct.pack("<I", tid) + payload)
            + packet(12, struct.pack("<I", tid)) + response(code, tid, *params))


def event(code, *params):
    return packet(8, struct.pack("<HI", code, 0) + b"".join(struct.pack("<I", p) for p in params))


def ptp_string(text):
    if not text:
        return b"\0"
    units = text + "\0"
    return bytes([len(units)]) + units.encode("utf-16-le")


def device_info(operations):
    return (struct.pack("<HIH", 100, 0x11, 100) + ptp_string("qalo PTP Extensions") + struct.pack("<H", 0)
            + struct.pack("<I", len(operations)) + b"".join(struct.pack("<H", o) for o in operations)
            + struct.pack("<I", 0) * 4 + ptp_string("qalo") + ptp_string("QX-1") + ptp_string("1.00")
            + ptp_string("00000001"))


def object_info(name, size):
    return (struct.pack("<IHHI", 0x00010001, 0x3801, 0, size) + bytes(40) + ptp_string(name)
            + ptp_string("") * 3)


def step(command=b"", event_bytes=b""):
    return struct.pack("<HH", len(command), len(event_bytes)) + command + event_bytes


def session(flags=0x3, operations=(0x1002, 0x9201, 0x1001, 0x9216, 0x9202), spoil=None):
    image = bytes(range(64))
    info = object_info("DSC00001.JPG", len(image))
    bundle = struct.pack("<III", 12, len(image), 12 + len(image)) + image + info
    answers = [
        (b"", b""),                                                   # Init Command: Ack
        (b"", b""),                                                   # Init Event: Ack
        (response(0x2001, 2), event(0x4002, 7)),                      # OpenSession
        (response(0x2001, 3), b""),                                   # vendor connect 1
        (response(0x2001, 4), packet(13)),                            # vendor connect 2
        (data_in(5, device_info(operations)), event(0x4006, 1, 2, 3)),  # GetDeviceInfo
        (response(0x2001, 6, 310), b""),                              # vendor code version
        (data_in(7, struct.pack("<H", 300)), b""),                    # extended device information
        (response(0x2001, 8), b""),                                   # vendor connect 3
        (data_in(9, struct.pack("<II", 1, 0x00010001)), event(0xC101, 1)),  # GetStorageIDs
        (data_in(10, info), packet(13)),                              # GetObjectInfo
        (data_in(11, bundle), event(0x4002)),                         # image and info
        (data_in(12, image), b""),                                    # live view
        (response(0x2001, 13), event(0x4005, 0x5001)),                # SetProperty
        (response(0x2001, 14, 5, 7), b""),                            # ControlMonitoring
        (response(0x2001, 15), b""),                                  # CloseSession
    ]
    if spoil:
        index, replacement = spoil
        answers[index] = replacement
    return bytes([flags]) + b"".join(step(c, e) for c, e in answers)


def main(out):
    os.makedirs(out, exist_ok=True)
    seeds = {
        "whole_session": session(),
        "whole_session_vendor_open_probes": session(flags=0x3 | 0x4 | 0x8),
        "no_vendor_code_version": session(operations=(0x1002, 0x9201, 0x1001, 0x9202)),
        "session_already_open": session(spoil=(2, (response(0x201E, 2), b""))),
        "refused_then_closed": session(spoil=(2, (response(0x2005, 2), b""))),
        "short_data_phase": session(spoil=(9, (packet(9, struct.pack("<IQ", 9, 100)) + response(0x2001, 9), b""))),
        "stray_packets": session(spoil=(9, (response(0x2001, 8) + packet(10, struct.pack("<I", 3) + b"xx")
                                            + data_in(9, b"\1\0\0\0\1\0\1\0"), event(0x4002, 1) * 5))),
        "init_fail": bytes([0x0]) + step(packet(5, struct.pack("<I", 2))),
        "busy_device_info": session(spoil=(5, (data_in(5, b"", 0x2019), b""))),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "corpus", "fuzz_ptpip_client"))
