#!/usr/bin/python3
"""Checks the video an agent sent through the media edge, as tshark saw it on lo.

  video_wire_check.py MODE PAYLOAD_TYPE CAPTURE EDGE_PORT UID WORKDIR

MODE is "private" (the private packets with Reed-Solomon parity: 36 for
"evp", 40 for "e264") or "vp8" (standard RTP, 100). PAYLOAD_TYPE is the RTP
payload type the video packets must carry; the packets carrying any other
are counted. The media edge frames of UID to EDGE_PORT with uri 103
carry one video packet each:
  u16 length, u16 service type, u16 uri, u32 cid, u32 uid, u16 seq,
  u16 sent ts, 16-byte video header, u16 payload length, payload
(little-endian). The payloads are lifted out into a pcap of their own
(text2pcap, UDP port 5004) and read back by tshark's RTP dissector (and,
in "vp8" mode, its VP8 dissector). Prints one JSON line with the findings;
the caller asserts on them.
"""
import json
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'media',
                                'video_transport', 'private_fec'))
import rs_reference  # noqa: E402  (the transport tests' independent GF(256) decoder)

TSHARK = '/usr/bin/tshark'
TEXT2PCAP = '/usr/bin/text2pcap'
URI_VIDEO = 103
PORT = 5004


def edge_payloads(capture, edge_port, uid):
    run = subprocess.run([TSHARK, '-r', capture, '-T', 'fields', '-e', 'ip.len', '-e', 'udp.dstport',
                          '-e', 'udp.payload'], capture_output=True, text=True, check=True)
    largest = 0
    datagrams = 0
    payloads = []
    for line in run.stdout.splitlines():
        fields = line.split('\t')
        if len(fields) != 3 or not fields[0]:
            continue
        datagrams += 1
        largest = max(largest, int(fields[0]))
        if fields[1] != str(edge_port):
            continue
        data = bytes.fromhex(fields[2].replace(':', ''))
        if len(data) < 36:
            continue
        (length, _service, uri, _cid, sender) = struct.unpack_from('<HHHII', data, 0)
        if uri != URI_VIDEO or sender != uid or length != len(data):
            continue
        (size,) = struct.unpack_from('<H', data, 34)
        payload = data[36:36 + size]
        if len(payload) == size:
            payloads.append(payload)
    return datagrams, largest, payloads


def lift(payloads, workdir):
    """The payloads as UDP datagrams of a pcap of their own, by text2pcap."""
    dump = os.path.join(workdir, 'video.txt')
    with open(dump, 'w') as out:
        for p in payloads:
            for offset in range(0, len(p), 16):
                chunk = p[offset:offset + 16]
                out.write('%06x %s\n' % (offset, ' '.join('%02x' % b for b in chunk)))
            out.write('\n')
    pcap = os.path.join(workdir, 'video.pcap')
    subprocess.run([TEXT2PCAP, '-q', '-u', '%d,%d' % (PORT, PORT), dump, pcap], check=True,
                   capture_output=True)
    return pcap


def dissect(pcap, extra_fields, options=()):
    args = [TSHARK, '-r', pcap, '-d', 'udp.port==%d,rtp' % PORT]
    for o in options:
        args += ['-o', o]
    args += ['-T', 'fields', '-E', 'separator=\t', '-e', 'rtp.p_type', '-e', 'rtp.marker',
             '-e', 'rtp.timestamp', '-e', 'rtp.seq', '-e', '_ws.malformed'] + list(extra_fields)
    run = subprocess.run(args, capture_output=True, text=True, check=True)
    return [line.split('\t') for line in run.stdout.splitlines()]


def count_payload_types(rows, payload_type):
    types = {}
    for row in rows:
        types[row[0]] = types.get(row[0], 0) + 1
    return {'payloadTypes': types,
            'wrongPayloadType': sum(n for t, n in types.items() if t != str(payload_type))}


def private_mode(payloads, payload_type, workdir):
    rows = dissect(lift(payloads, workdir), [])
    result = {'packets': len(payloads), 'dissected': len(rows)}
    result.update(count_payload_types(rows, payload_type))
    marker_errors = 0
    # (ssrc, frame number) -> {'ts': set, 'packets': {index: bytes}, 'k', 'm'}:
    # a sender's streams number their frames each on their own.
    frames = {}
    for p, row in zip(payloads, rows):
        index = p[18]
        if (row[1] in ('1', 'True')) != (index == 0):
            marker_errors += 1
        key = struct.unpack_from('>II', p, 8)
        f = frames.setdefault(key, {'ts': set(), 'packets': {}, 'k': p[16], 'm': p[17]})
        f['ts'].add(row[2])
        f['packets'][index] = p
    result['markerErrors'] = marker_errors
    result['frames'] = len(frames)
    result['framesWithOneTimestamp'] = sum(1 for f in frames.values() if len(f['ts']) == 1)
    stamps = [next(iter(f['ts'])) for f in frames.values() if len(f['ts']) == 1]
    result['distinctTimestamps'] = len(set(stamps))
    result['framesWithParity'] = sum(1 for f in frames.values() if f['m'] > 0)
    # Drop each whole frame's first data packet and let the independent
    # decoder rebuild it from the rest.
    rebuilt = 0
    tried = 0
    for f in frames.values():
        k, m = f['k'], f['m']
        if m == 0 or len(f['packets']) != k + m:
            continue
        tried += 1
        ordered = [f['packets'][i] for i in range(k + m)]
        want = b''.join(p[20:] for p in ordered[:k])
        out = rs_reference.do_decode(ordered[1:])
        if out == want:
            rebuilt += 1
    result['repairTried'] = tried
    result['repaired'] = rebuilt
    return result


def vp8_start_ending_at_first_partition(packet):
    """True for a valid first packet of a VP8 frame (RFC 7741) that ends
    exactly where the frame's first partition ends. tshark's VP8 dissector
    calls such a packet malformed although the format lets a frame be split
    at any byte once the uncompressed header (3 or 10 bytes) is in the
    first packet; the VP8 packetizer test shows it on our own frames."""
    if len(packet) < 12 or packet[0] >> 6 != 2:
        return False
    offset = 12 + 4 * (packet[0] & 0x0F)
    end = len(packet)
    if packet[0] & 0x20:  # padding
        end -= packet[-1]
    if packet[0] & 0x10:  # header extension
        if offset + 4 > end:
            return False
        offset += 4 + 4 * struct.unpack_from('>H', packet, offset + 2)[0]
    if offset >= end:
        return False
    d = packet[offset]
    if d & 0x48 or not d & 0x10 or d & 0x07:  # reserved bits, not S with PID 0
        return False
    n = 1
    if d & 0x80:
        if offset + 1 >= end or packet[offset + 1] & 0x0F:
            return False
        x = packet[offset + 1]
        n = 2
        if x & 0x80:
            if offset + n >= end:
                return False
            n += 2 if packet[offset + n] & 0x80 else 1
        n += (1 if x & 0x40 else 0) + (1 if x & 0x30 else 0)
    frame = packet[offset + n:end]
    if len(frame) < 3:
        return False
    tag = frame[0] | frame[1] << 8 | frame[2] << 16
    header = 3 if tag & 1 else 10
    if len(frame) < header or (header == 10 and frame[3:6] != b'\x9d\x01\x2a'):
        return False
    return len(frame) == header + ((tag >> 5) & 0x7FFFF)


def vp8_mode(payloads, payload_type, workdir):
    rows = dissect(lift(payloads, workdir), ['-e', 'vp8.pld.pictureid', '-e', 'frame.protocols'],
                   options=['rtp.heuristic_rtp:FALSE', 'vp8.dynamic.payload.type:%d' % payload_type])
    result = {'packets': len(payloads), 'dissected': len(rows)}
    result.update(count_payload_types(rows, payload_type))
    vp8 = 0
    malformed = 0
    false_alarms = 0
    for payload, row in zip(payloads, rows):
        if row[4]:
            if vp8_start_ending_at_first_partition(payload):
                false_alarms += 1
            else:
                malformed += 1
        if ':vp8' in row[-1]:
            vp8 += 1
    result['vp8'] = vp8
    result['malformed'] = malformed
    result['dissectorFalseAlarms'] = false_alarms
    return result


def main():
    mode, payload_type, capture, edge_port, uid, workdir = sys.argv[1:7]
    datagrams, largest, payloads = edge_payloads(capture, int(edge_port), int(uid))
    result = {'datagrams': datagrams, 'largestDatagram': largest}
    if payloads:
        check = private_mode if mode == 'private' else vp8_mode
        result.update(check(payloads, int(payload_type), workdir))
    else:
        result['packets'] = 0
    print(json.dumps(result))


if __name__ == '__main__':
    main()
