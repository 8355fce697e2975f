#!/usr/bin/python3
"""Decodes the report collector's lines with python3-thrift's classes.

  report_check.py GEN_PY < service-output

Reads the loopback service's output, takes every "report collector: FROM N
bytes [acked] HEX" line, checks that the length field is 12 + payload and
prints one JSON object per datagram: {"from", "length", "version",
"needAck", "seq", "uri", "uid", "sid"} (uri, uid and sid of the ReportItem
in the payload; uid from the record's header, null when unset). Exits 1 on a
datagram whose framing or payload does not decode.
"""
import json
import re
import sys

sys.path.insert(0, sys.argv[1])
from thrift.protocol import TCompactProtocol  # noqa: E402
from thrift.transport import TTransport  # noqa: E402
from zeldk_report_items.ttypes import ReportItem  # noqa: E402

LINE = re.compile(r"^report collector: (\S+) (\d+) bytes (?:acked )?([0-9a-f]+)$")


def header_of(item):
    spec = ReportItem.thrift_spec
    for entry in spec:
        if entry is None or entry[0] != item.uri:
            continue
        record = getattr(item, entry[2])
        return getattr(record, "header", None) if record is not None else None
    return None


def main():
    bad = 0
    for line in sys.stdin:
        m = LINE.match(line.strip())
        if not m:
            continue
        data = bytes.fromhex(m.group(3))
        if len(data) != int(m.group(2)) or len(data) < 12:
            bad += 1
            continue
        length = int.from_bytes(data[0:2], "little")
        if length != len(data):
            print(json.dumps({"error": "length field %d of %d bytes" % (length, len(data))}))
            bad += 1
            continue
        item = ReportItem()
        try:
            item.read(TCompactProtocol.TCompactProtocol(TTransport.TMemoryBuffer(data[12:])))
        except Exception as e:  # a payload that is no report item
            print(json.dumps({"error": str(e)}))
            bad += 1
            continue
        header = header_of(item)
        print(json.dumps({
            "from": m.group(1),
            "length": length,
            "version": data[2],
            "needAck": data[3],
            "seq": int.from_bytes(data[4:8], "little"),
            "uri": item.uri,
            "uid": header.uid if header is not None else None,
            "sid": header.sid if header is not None else None,
        }))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
