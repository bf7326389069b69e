#!/usr/bin/env python3
"""A scripted HTTPS server on 127.0.0.1 for the update client's tests and
benchmark.

It makes its own CA and a server certificate for 127.0.0.1 with `openssl` in
--dir (ca.pem is what a client must trust), listens on an ephemeral port and
prints "PORT <n>" once ready. Every request is answered from --dir/routes.json,
read afresh per request, so a test can change the answers while it runs:

  {"/latest.json": {"status": 200, "body": "...", "headers": {"X": "y"}},
   "/app.tar.gz":  {"file": "archive.bin"},
   "/slow":        {"file": "archive.bin", "cut_after": 1000},
   "/chunked":     {"body": "...", "chunked": true},
   "/odd-length":  {"body": "abc", "content_length": "+3"},
   "/endless":     {"endless": 67108864}}

"file" names a file in --dir (served like "body", chunked or not); "cut_after" closes the connection after that
many body bytes while announcing the full length (after "stall" seconds of
silence, if given); "content_length" replaces
the header text; "endless" sends zeros, chunked, without end (up to that many
bytes, then the connection drops, so that a client without a cap still
stops). Unknown paths answer 404. Each request is appended to
--dir/requests.log as one JSON line with its path and headers.
"""

import argparse
import http.server
import io
import json
import os
import socket
import ssl
import subprocess
import sys
import threading
import time


def make_certificates(directory):
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    ca_key = os.path.join(directory, "ca.key")
    ca_pem = os.path.join(directory, "ca.pem")
    key = os.path.join(directory, "server.key")
    csr = os.path.join(directory, "server.csr")
    pem = os.path.join(directory, "server.pem")
    ext = os.path.join(directory, "server.ext")
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", ca_key, "-out", ca_pem, "-days", "2", "-subj", "/CN=Korvane test CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
            "-out", pem, "-days", "2", "-extfile", ext)
    return pem, key


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True
    directory = "."
    log_lock = threading.Lock()

    def log_message(self, *args):
        pass

    def do_GET(self):
        with self.log_lock, open(os.path.join(self.directory, "requests.log"), "a") as log:
            log.write(json.dumps({"path": self.path, "headers": dict(self.headers.items())}) + "\n")
        try:
            with open(os.path.join(self.directory, "routes.json")) as f:
                routes = json.load(f)
        except FileNotFoundError:
            routes = {}
        route = routes.get(self.path)
        if route is None:
            route = {"status": 404, "body": "not found\n"}
        if "file" in route:
            path = os.path.join(self.directory, route["file"])
            size = os.path.getsize(path)
            source = open(path, "rb")
        else:
            body = route.get("body", "").encode()
            size = len(body)
            source = io.BytesIO(body)
        with source:
            try:
                self.send(route, size, source)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                # The client stopped reading, as it may.
                self.close_connection = True

    def send(self, route, size, source):
        if "endless" in route:
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            piece = bytes(1 << 20)
            for _ in range(route["endless"] // len(piece)):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        status = route.get("status", 200)
        chunked = route.get("chunked", False)
        self.send_response(status)
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif status != 204:
            self.send_header("Content-Length", route.get("content_length", str(size)))
        self.end_headers()
        if status == 204:
            return
        limit = route.get("cut_after", size)
        sent = 0
        while sent < limit:
            piece = source.read(min(1 << 20, limit - sent))
            if not piece:
                break
            if chunked:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            else:
                self.wfile.write(piece)
            sent += len(piece)
        if limit < size:
            self.wfile.flush()
            time.sleep(route.get("stall", 0))
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
        elif chunked:
            self.wfile.write(b"0\r\n\r\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    args = parser.parse_args()
    pem, key = make_certificates(args.dir)
    Handler.directory = args.dir
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(pem, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
