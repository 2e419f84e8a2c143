"""A web server on 127.0.0.1 that serves one file by ranges and misbehaves on
purpose, for the remote-archive tests. It prints its port, then serves until
it is stopped by its process id.

usage: fault_http_server.py FILE MODE
MODE: stall       data requests send half their body, then nothing more
      drop        data requests send half their body, then the connection closes
      drop-once   the first data request is dropped so; later ones are served
The request of an open for the first bytes (from 0, at most 4 KiB) is always
served whole.
"""
import http.server
import re
import socket
import sys
import threading
import time

PATH, MODE = sys.argv[1], sys.argv[2]
with open(PATH, "rb") as f:
    DATA = f.read()
STALL_SECONDS = 30
HEAD_BYTES = 4096
dropped = threading.Event()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        match = re.fullmatch(r"bytes=(\d+)-(\d+)", self.headers.get("Range", ""))
        if not match:
            self.send_error(400)
            return
        first, last = int(match.group(1)), min(int(match.group(2)), len(DATA) - 1)
        body = DATA[first:last + 1]
        self.send_response(206)
        self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, len(DATA)))
        self.send_header("Content-Length", str(len(body)))
        self.send_header("ETag", '"fault"')
        self.end_headers()
        misbehave = MODE in ("stall", "drop") or (MODE == "drop-once" and not dropped.is_set())
        if (first == 0 and last < HEAD_BYTES) or not misbehave:
            self.wfile.write(body)
            return
        self.wfile.write(body[:len(body) // 2])
        self.wfile.flush()
        if MODE == "stall":
            time.sleep(STALL_SECONDS)
        else:
            dropped.set()
            self.connection.shutdown(socket.SHUT_RDWR)
        self.close_connection = True


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
