#!/usr/bin/python3
"""Fixtures of the jitter buffer tests, made on demand.

  jb_fixtures.py pcap OUT.pcap
      An RTP stream (payload type 0, 20 ms packets) with loss, reordering, a
      sequence-number wrap and chosen arrival jitter, written as a pcap of
      UDP datagrams on port 5004. Prints one line per packet in capture
      order: sequence number, RTP timestamp, arrival time in 1/8000 s.
  jb_fixtures.py trace normal|pareto SEED COUNT
      Arrival times (ms) of 20 ms packets sent on time and delayed by normal
      or Pareto jitter; prints "seq arrival_ms" lines in arrival order.
  jb_fixtures.py exceed FILE K
      For a trace file as above: the share of inter-arrival times (in whole
      packets, floor of arrival gap / 20 ms, corrected for sequence gaps as
      the delay manager does) above K.
"""
import struct
import sys

import numpy as np


def write_pcap(path, packets):
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        for arrival_s, payload in packets:
            udp_len = 8 + len(payload)
            udp = struct.pack("!HHHH", 40000, 5004, udp_len, 0) + payload
            total = 20 + udp_len
            ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, total, 0, 0, 64, 17, 0,
                             bytes([127, 0, 0, 1]), bytes([127, 0, 0, 1]))
            eth = b"\x00" * 12 + b"\x08\x00"
            frame = eth + ip + udp
            sec = int(arrival_s)
            usec = int(round((arrival_s - sec) * 1e6))
            if usec >= 1000000:
                sec, usec = sec + 1, usec - 1000000
            f.write(struct.pack("<IIII", sec, usec, len(frame), len(frame)))
            f.write(frame)


def pcap(out):
    rng = np.random.default_rng(7)
    first_seq = 65400
    count = 400
    lost = {first_seq + k for k in (17, 18, 90, 131, 200, 201, 202, 310)}
    packets = []
    for k in range(count):
        seq = first_seq + k
        if seq in lost:
            continue
        ts = (1000 + 160 * k) & 0xFFFFFFFF
        send = 1.0 + 0.020 * k
        # Uniform 0..12 ms delay, a few 40 ms spikes.
        delay = 0.030 + rng.uniform(0.0, 0.012)
        if k % 97 == 50:
            delay += 0.040
        packets.append((send + delay, seq & 0xFFFF, ts))
    # The 40 ms spikes make the following packets overtake: reordering.
    packets.sort(key=lambda p: p[0])
    records = []
    for arrival, seq, ts in packets:
        rtp = struct.pack("!BBHII", 0x80, 0, seq, ts, 0x1234ABCD) + b"\xff" * 160
        records.append((arrival, rtp))
        print(seq, ts, int(round(arrival * 8000)))
    write_pcap(out, records)


def trace(kind, seed, count):
    rng = np.random.default_rng(seed)
    out = []
    for k in range(count):
        send = 20.0 * k
        if kind == "normal":
            delay = abs(rng.normal(0.0, 25.0))
        else:
            delay = (rng.pareto(2.5) * 15.0)
        out.append((send + 40.0 + delay, k & 0xFFFF))
    out.sort()
    for arrival, seq in out:
        print(seq, "%.3f" % arrival)


def exceed(path, k):
    rows = [line.split() for line in open(path)]
    seqs = [int(r[0]) for r in rows]
    arr = [float(r[1]) for r in rows]
    iats = []
    for i in range(1, len(rows)):
        iat = int((arr[i] - arr[i - 1]) // 20)
        d = (seqs[i] - seqs[i - 1]) & 0xFFFF
        if d >= 0x8000:
            iat += ((seqs[i - 1] + 1 - seqs[i]) & 0xFFFF)
        elif d > 1:
            iat = max(0, iat - (d - 1))
        elif d == 0:
            iat += 1
        iats.append(min(iat, 64))
    # The converged histogram forgets: judge the second half of the trace.
    tail = np.array(iats[len(iats) // 2:])
    print("%.6f" % np.mean(tail > k))


if __name__ == "__main__":
    if sys.argv[1] == "pcap":
        pcap(sys.argv[2])
    elif sys.argv[1] == "trace":
        trace(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    elif sys.argv[1] == "exceed":
        exceed(sys.argv[2], int(sys.argv[3]))
