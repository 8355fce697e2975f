#!/usr/bin/python3
"""Converts an rtpplay dump (what RtpDump writes) into a pcap file that
tshark reads: each record becomes one IPv4/UDP datagram from 127.0.0.1 to
127.0.0.1 at the record's offset. Test use only.

usage: rtpdump_to_pcap.py DUMP PCAP DST_PORT
"""
import struct
import sys


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def main():
    dump_path, pcap_path, dst_port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    data = open(dump_path, "rb").read()
    line_end = data.index(b"\n")
    if not data.startswith(b"#!rtpplay1.0"):
        sys.exit("not an rtpplay file")
    pos = line_end + 1 + 16
    out = [struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 101)]  # LINKTYPE_RAW
    ident = 0
    while pos + 8 <= len(data):
        length, plen, offset = struct.unpack("!HHI", data[pos:pos + 8])
        if length < 8 or pos + length > len(data):
            sys.exit("truncated record at %d" % pos)
        packet = data[pos + 8:pos + length]
        pos += length
        udp = struct.pack("!HHHH", 5004, dst_port, 8 + len(packet), 0) + packet
        ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), ident & 0xFFFF, 0, 64, 17, 0,
                         bytes([127, 0, 0, 1]), bytes([127, 0, 0, 1]))
        ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
        ident += 1
        frame = ip + udp
        out.append(struct.pack("<IIII", offset // 1000, (offset % 1000) * 1000, len(frame), len(frame)))
        out.append(frame)
    open(pcap_path, "wb").write(b"".join(out))


if __name__ == "__main__":
    main()
