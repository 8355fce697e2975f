# Hostile HTTP-FLV servers on 127.0.0.1, one per path, each sending for at
# most SECONDS (default 30) or until the client stops reading:
#   /headers  an FLV header, then only AVC sequence headers (SPS of 65,000
#             bytes) at 20 MB/s, one tag per chunk
#   /endless  one chunk that declares 0x7fffffffffffffff bytes, then bytes
#   /garbage  64 KiB chunks of bytes that never begin with "FLV"
#   /good     the file given on the command line, each tag at its time
# When a response ends, one JSON line goes to the report file: the path,
# the bytes written, the times (s since the epoch) it began and the bytes
# written first passed 4 MiB, and the time it stopped (null where never).
# The first line of stdout is "PID PORT".
#
#   /usr/bin/python3 flv_hostile_server.py GOOD.flv REPORT [SECONDS]
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

GOOD = open(sys.argv[1], 'rb').read()
REPORT = sys.argv[2]
SECONDS = float(sys.argv[3]) if len(sys.argv) > 3 else 30.0
LOCK = threading.Lock()


def sequence_header(sps_bytes):
    sps = bytes([0x67]) + bytes([0x42]) * (sps_bytes - 1)
    data = bytes([0x17, 0, 0, 0, 0, 1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1]) + sps_bytes.to_bytes(2, 'big')
    data += sps + bytes([1, 0, 3, 0x68, 0xCE, 0x3C])
    n = len(data)
    return bytes([9]) + n.to_bytes(3, 'big') + bytes(7) + data + (n + 11).to_bytes(4, 'big')


def good_pieces(data):
    out = [(0, data[:13])]
    at = 13
    while at + 11 <= len(data):
        size = int.from_bytes(data[at + 1:at + 4], 'big')
        ms = int.from_bytes(data[at + 4:at + 7], 'big') | (data[at + 7] << 24)
        end = at + 11 + size + 4
        out.append((ms, data[at:end]))
        at = end
    return out


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def write(self, raw):
        self.wfile.write(raw)
        self.sent += len(raw)
        now = time.time()
        if self.passed4 is None and self.sent > 4 << 20:
            self.passed4 = now

    def chunk(self, piece):
        self.write(b'%x\r\n' % len(piece) + piece + b'\r\n')

    def do_GET(self):
        self.sent, self.passed4, stopped = 0, None, None
        self.began = time.time()
        self.send_response(200)
        self.send_header('Content-Type', 'video/x-flv')
        self.send_header('Transfer-Encoding', 'chunked')
        self.send_header('Connection', 'close')
        self.end_headers()
        start = time.monotonic()
        try:
            if self.path == '/headers':
                tag = sequence_header(65000)
                self.chunk(GOOD[:13])
                while time.monotonic() - start < SECONDS:
                    self.chunk(tag)
                    # 20 MB/s
                    wait = start + self.sent / 20e6 - time.monotonic()
                    if wait > 0:
                        time.sleep(wait)
            elif self.path == '/endless':
                self.write(b'7fffffffffffffff\r\n')
                junk = bytes(range(256)) * 256
                while time.monotonic() - start < SECONDS:
                    self.write(junk)
            elif self.path == '/garbage':
                junk = bytes(range(256)) * 256
                while time.monotonic() - start < SECONDS:
                    self.chunk(junk)
            else:
                for ms, piece in good_pieces(GOOD):
                    wait = start + ms / 1000.0 - time.monotonic()
                    if wait > 0:
                        time.sleep(wait)
                    self.chunk(piece)
            self.write(b'0\r\n\r\n')
        except (BrokenPipeError, ConnectionResetError):
            stopped = time.time()
        with LOCK, open(REPORT, 'a') as f:
                f.write(json.dumps({'path': self.path, 'sent': self.sent, 'began': self.began,
                                'passed4': self.passed4, 'stopped': stopped}) + '\n')


server = ThreadingHTTPServer(('127.0.0.1', 0), Handler)
server.daemon_threads = True
print(os.getpid(), server.server_address[1], flush=True)
server.serve_forever()
