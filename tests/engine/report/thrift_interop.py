#!/usr/bin/python3
"""Checks our compact encodings of the report and cache records against
python3-thrift's classes generated from the same schemas.

  thrift_interop.py GEN_PY_DIR WORK_DIR

For every WORK_DIR/NAME.cpp.bin (NAME is "ReportItem.<member id>" or a cache
record name) it builds the record the C++ side filled, with every field set
to the same distinct values, decodes the file with the Python classes and
compares field by field; then it writes its own record to NAME.py.bin for
the C++ side to read back. Prints one line per mismatch; exit status 1 if
there was any.

The values: a counter that starts at 1 for each record and goes up by one
for every scalar, taken in ascending field id order, depth first, two
elements per list and two entries per map (key, then value).
"""
import glob
import os
import sys

sys.path.insert(0, sys.argv[1])

from thrift.Thrift import TType  # noqa: E402
from thrift.protocol import TCompactProtocol  # noqa: E402
from thrift.transport import TTransport  # noqa: E402

from cache_items import ttypes as cache  # noqa: E402
from zeldk_report_items import ttypes as report  # noqa: E402


class Filler:
    def __init__(self):
        self.count = 0

    def scalar(self, ttype, binary):
        self.count += 1
        c = self.count
        if ttype == TType.BOOL:
            return c % 2 == 1
        if ttype == TType.BYTE:
            return c % 127
        if ttype == TType.I16:
            return (c * 3) % 32000
        if ttype == TType.I32:
            return c * 100003
        if ttype == TType.I64:
            return c * 4294967311
        if ttype == TType.STRING:
            text = "v%06d" % c
            return text.encode() if binary else text
        raise ValueError("no value for type %d" % ttype)

    def value(self, ttype, args):
        if ttype == TType.STRUCT:
            return self.struct(args[0])
        if ttype == TType.LIST:
            etype, eargs = args[0], args[1]
            return [self.value(etype, eargs) for _ in range(2)]
        if ttype == TType.MAP:
            ktype, kargs, vtype, vargs = args[0], args[1], args[2], args[3]
            out = {}
            for _ in range(2):
                k = self.value(ktype, kargs)
                out[k] = self.value(vtype, vargs)
            return out
        return self.scalar(ttype, args == "BINARY")

    def struct(self, cls):
        obj = cls()
        for field in cls.thrift_spec:
            if field is None:
                continue
            _, ttype, name, args, _ = field
            setattr(obj, name, self.value(ttype, args))
        return obj


def expected(name):
    if name.startswith("ReportItem."):
        member = int(name.split(".")[1])
        field = report.ReportItem.thrift_spec[member]
        item = report.ReportItem(uri=member)
        setattr(item, field[2], Filler().value(field[1], field[3]))
        return item
    return Filler().struct(getattr(cache, name))


def decode(cls, data):
    obj = cls()
    obj.read(TCompactProtocol.TCompactProtocol(TTransport.TMemoryBuffer(data)))
    return obj


def encode(obj):
    out = TTransport.TMemoryBuffer()
    obj.write(TCompactProtocol.TCompactProtocol(out))
    return out.getvalue()


def first_difference(got, want, path):
    if hasattr(want, "thrift_spec"):
        for field in want.thrift_spec:
            if field is None:
                continue
            d = first_difference(getattr(got, field[2], None), getattr(want, field[2]),
                                 path + "." + field[2])
            if d:
                return d
        return None
    if isinstance(want, list) and isinstance(got, list) and len(got) == len(want):
        for i, (g, w) in enumerate(zip(got, want)):
            d = first_difference(g, w, "%s[%d]" % (path, i))
            if d:
                return d
        return None
    if isinstance(want, dict) and isinstance(got, dict) and got.keys() == want.keys():
        for k in want:
            d = first_difference(got[k], want[k], "%s[%r]" % (path, k))
            if d:
                return d
        return None
    return None if got == want else "%s: got %r, want %r" % (path, got, want)


def main():
    work = sys.argv[2]
    failures = 0
    checked = 0
    for path in sorted(glob.glob(os.path.join(work, "*.cpp.bin"))):
        name = os.path.basename(path)[:-len(".cpp.bin")]
        want = expected(name)
        with open(path, "rb") as f:
            got = decode(type(want), f.read())
        diff = first_difference(got, want, name)
        if diff:
            print("mismatch " + diff)
            failures += 1
        checked += 1
        with open(os.path.join(work, name + ".py.bin"), "wb") as f:
            f.write(encode(want))
    print("checked %d records" % checked)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
