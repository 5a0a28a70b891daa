#!/usr/bin/env python3
"""A timestamp authority of the tests' own: RFC 3161 over HTTP on 127.0.0.1.

    tsa_server.py CONFIG PORT_FILE

Answers each POSTed timestamp query with the reply of `openssl ts -reply
-config CONFIG` (the test authority's key, certificate and serial file are
named there). Listens on a free port, which it writes to PORT_FILE once it
accepts connections; runs until it is ended.
"""
import http.server
import subprocess
import sys
import tempfile


class Authority(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with tempfile.NamedTemporaryFile() as q, tempfile.NamedTemporaryFile() as r:
            q.write(query)
            q.flush()
            done = subprocess.run(
                ["openssl", "ts", "-reply", "-config", sys.argv[1], "-queryfile", q.name,
                 "-out", r.name], capture_output=True)
            reply = r.read()
        if done.returncode != 0 or not reply:
            sys.stderr.write(done.stderr.decode(errors="replace"))
            self.send_error(500, "openssl ts -reply failed")
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


def main():
    server = http.server.HTTPServer(("127.0.0.1", 0), Authority)
    with open(sys.argv[2] + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    import os
    os.rename(sys.argv[2] + ".tmp", sys.argv[2])
    server.serve_forever()


if __name__ == "__main__":
    main()
