# A live HTTP-FLV stream on 127.0.0.1, as a streaming server sends one: the
# FLV header, then every tag (with its previous-tag-size field) when the
# wall clock reaches the tag's timestamp, each tag in one HTTP chunk. Any
# path serves the same stream; the first line of stdout is "PID PORT".
#
#   /usr/bin/python3 flv_server.py FILE.flv
import os
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DATA = open(sys.argv[1], 'rb').read()


def pieces(data):
    """The header with the first previous-tag-size field, then (ms, tag)."""
    out = [(0, data[:13])]
    at = 13
    while at + 11 <= len(data):
        size = int.from_bytes(data[at + 1:at + 4], 'big')
        ms = int.from_bytes(data[at + 4:at + 7], 'big') | (data[at + 7] << 24)
        end = at + 11 + size + 4
        out.append((ms, data[at:end]))
        at = end
    return out


PIECES = pieces(DATA)


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.send_response(200)
        self.send_header('Content-Type', 'video/x-flv')
        self.send_header('Transfer-Encoding', 'chunked')
        self.send_header('Connection', 'close')
        self.end_headers()
        start = time.monotonic()
        try:
            for ms, piece in PIECES:
                wait = start + ms / 1000.0 - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
                self.wfile.write(b'%x\r\n' % len(piece) + piece + b'\r\n')
                self.wfile.flush()
            self.wfile.write(b'0\r\n\r\n')
        except (BrokenPipeError, ConnectionResetError):
            pass


server = ThreadingHTTPServer(('127.0.0.1', 0), Handler)
print(os.getpid(), server.server_address[1], flush=True)
server.serve_forever()
