#!/usr/bin/env python3
"""An RFC 3161 time-stamp server on 127.0.0.1 for the tests, answering with
`openssl ts -reply`. It listens on a free port and writes that port to
PORT_FILE once it accepts connections.

usage: tsa_server.py PORT_FILE TSA_CONFIG [FAILURES [LOG [TIME]]]
  FAILURES  how many requests to answer first with HTTP 503 (default 0);
            "all" answers every one so
  LOG       a line appended for each request, as it comes ("" for none)
  TIME      the clock the time stamps are made by ("2020-02-01 00:00:00",
            going on from there), through libfaketime
"""
import http.server
import os
import subprocess
import sys
import tempfile

port_file, config = sys.argv[1], sys.argv[2]
failures = sys.argv[3] if len(sys.argv) > 3 else "0"
log = sys.argv[4] if len(sys.argv) > 4 else None
clock = ["faketime", "-f", "@" + sys.argv[5]] if len(sys.argv) > 5 else []
answered = 0


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        global answered
        answered += 1
        if log:
            with open(log, "a") as file:
                file.write("request %d\n" % answered)
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if failures == "all" or answered <= int(failures):
            # A client may hang up before it reads the answer to its end.
            try:
                self.send_error(503, "busy, try later")
            except (BrokenPipeError, ConnectionResetError):
                pass
            return
        with tempfile.NamedTemporaryFile() as file:
            file.write(query)
            file.flush()
            reply = subprocess.run(
                clock + ["openssl", "ts", "-reply", "-config", config, "-queryfile", file.name],
                capture_output=True,
            )
        if reply.returncode != 0:
            self.send_error(500, reply.stderr.decode(errors="replace")[:200])
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply.stdout)))
        self.end_headers()
        self.wfile.write(reply.stdout)

    # Any other request (a revocation list, say) is logged and not found.
    def do_GET(self):
        if log:
            with open(log, "a") as file:
                file.write("GET %s\n" % self.path)
        try:
            self.send_error(404)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def log_message(self, *arguments):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".part", "w") as file:
    file.write(str(server.server_address[1]))
os.rename(port_file + ".part", port_file)
server.serve_forever()
