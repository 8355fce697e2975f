#!/usr/bin/python3
"""Recording directory and recording server stand-in on 127.0.0.1.

  recording_server.py PUBLIC_KEY_PEM REQUEST_LOG

The directory names this same server and hands out the public key; start
answers 200 (404 for the key "refuse"), stop 200, status the digit 1 while
a recording runs, else 0. Every request is appended to REQUEST_LOG as a
JSON line of its path and Host header. Prints "pid port" once listening.
"""
import ctypes
import json
import os
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# Ends with the test program that started it.
ctypes.CDLL(None).prctl(1, 15)
public_key = open(sys.argv[1]).read()
log_path = sys.argv[2]
state = {'recording': False}


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def answer(self, status, body=b''):
        self.send_response(status)
        self.send_header('Content-Length', str(len(body)))
        self.send_header('Connection', 'close')
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        with open(log_path, 'a') as log:
            log.write(json.dumps({'path': self.path, 'host': self.headers.get('Host', '')}) + '\n')
        parts = self.path.split('?')[0].split('/')
        if self.path.startswith('/kovra/recording/getRecordingServerAndPublicKey?'):
            port = self.server.server_address[1]
            body = json.dumps({'serverAddr': '127.0.0.1:%d' % port, 'publicKey': public_key})
            self.answer(200, body.encode())
        elif self.path.startswith('/kovra/recording/start/'):
            if parts[-1].split('&')[0] == 'refuse':
                self.answer(404)
            else:
                state['recording'] = True
                self.answer(200)
        elif self.path.startswith('/kovra/recording/stop/'):
            state['recording'] = False
            self.answer(200)
        elif self.path.startswith('/kovra/recording/status/'):
            self.answer(200, b'1\n' if state['recording'] else b'0\n')
        else:
            self.answer(404)


server = ThreadingHTTPServer(('127.0.0.1', 0), Handler)
server.daemon_threads = True
print(os.getpid(), server.server_address[1], flush=True)
server.serve_forever()
