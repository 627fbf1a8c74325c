#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""A scripted HTTPS depot for the tests, on 127.0.0.1 only.

Requires and verifies a client certificate (unless --no-client-auth), answers
each path as the script file says (re-read on every request), and appends one
JSON line per request to the log file, with its own checks of the signed
file-list token and of the generic call's verify field. Prints "PORT <n>" once
it listens. Stops when its standard input closes.
"""
import argparse
import hashlib
import http.server
import json
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse
from email.parser import BytesParser
from email.policy import HTTP

log_lock = threading.Lock()
# Route options answered by Handler.answer_hostile.
HOSTILE = ("header_repeat", "header_bytes", "header_lines", "stream_bytes", "drip")


def check_token(token, customer_id):
    digest, nonce, t = token[:64], token[64:68], token[68:]
    expected = hashlib.sha256((customer_id + nonce + t).encode()).hexdigest()
    return {"token_ok": digest == expected, "nonce": nonce, "t": t}


def parse_multipart(content_type, body):
    message = BytesParser(policy=HTTP).parsebytes(
        b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
    parts = []
    for part in message.iter_parts():
        parts.append({
            "name": part.get_param("name", header="content-disposition"),
            "disposition": part.get("Content-Disposition"),
            "content_type": part.get("Content-Type"),
            "body": part.get_payload(decode=True).decode("utf-8"),
        })
    return parts


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.answer(b"")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.answer(self.rfile.read(length))

    def record(self, body):
        """Logs the request; returns False when its signature (file-list
        token or generic-call verify) is wrong."""
        entry = {"method": self.command, "path": self.path,
                 "headers": {k.lower(): v for k, v in self.headers.items()},
                 "body": body.decode("utf-8", "replace")}
        content_type = self.headers.get("Content-Type", "")
        cfg = self.server.cfg
        if content_type.startswith("application/x-www-form-urlencoded"):
            form = urllib.parse.parse_qs(body.decode(), keep_blank_values=True)
            entry["form"] = {k: v[0] for k, v in form.items()}
            entry.update(check_token(entry["form"].get("a", ""), cfg.customer_id))
        elif content_type.startswith("multipart/form-data"):
            parts = parse_multipart(content_type, body)
            entry["parts"] = parts
            values = {p["name"]: p["body"] for p in parts}
            expected = hashlib.sha256(
                (cfg.api_key + cfg.api_secret + values.get("ts", "")).encode()).hexdigest()
            entry["verify_ok"] = values.get("verify") == expected and values.get("apikey") == cfg.api_key
        with log_lock, open(cfg.log, "a", encoding="utf-8") as log:
            log.write(json.dumps(entry) + "\n")
        return entry.get("token_ok", True) and entry.get("verify_ok", True)

    def answer(self, body):
        try:
            self.answer_route(body)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client gave up first (a test of its time-out or size limit)

    def answer_route(self, body):
        if not self.record(body):
            # A depot answers a wrongly signed request with an error, so a
            # client that signs wrongly cannot pass for one that signs right.
            self.send_error_reply(403, b'{"data": "bad signature", "code": 9}')
            return
        with open(self.server.cfg.script, encoding="utf-8") as f:
            routes = json.load(f)
        reply = routes.get(urllib.parse.urlsplit(self.path).path)
        if reply is None:
            reply = {"status": 404, "body": "not found"}
        payload = bytes.fromhex(reply["body_hex"]) if "body_hex" in reply else reply.get("body", "").encode()
        # "hang": seconds of silence before the answer; "stall_after": bytes
        # of the body sent before going silent for good.
        time.sleep(reply.get("hang", 0))
        if any(name in reply for name in HOSTILE):
            self.answer_hostile(reply, payload)
            return
        self.send_response(reply.get("status", 200))
        for name, value in reply.get("headers", {}).items():
            self.send_header(name, value)
        if reply.get("no_length"):
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(payload)
            self.wfile.flush()
            self.close_connection = True
            return
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if "stall_after" in reply:
            self.wfile.write(payload[:reply["stall_after"]])
            self.wfile.flush()
            time.sleep(30)
            return
        self.wfile.write(payload)

    def answer_hostile(self, reply, payload):
        """A reply that attacks the client's bounds, each bounded here in
        size and time: "header_bytes": one header line of that many bytes;
        "header_lines": that many small header lines, each of its own name;
        "stream_bytes": a body of that many bytes (instead of the body);
        "drip": seconds between the body's bytes, sent one at a time."""
        try:
            self.send_response(reply.get("status", 200))
            for name, value in reply.get("headers", {}).items():
                self.send_header(name, value)
            self.flush_headers()
            chunk = 1 << 20
            left = min(reply.get("header_bytes", 0), 64 << 20)
            if left:
                self.wfile.write(b"X-Big: ")
                while left > 0:
                    self.wfile.write(b"a" * min(left, chunk))
                    left -= chunk
                self.wfile.write(b"\r\n")
            # "header_repeat": that many lines of one long name (at most 1000).
            for _ in range(min(reply.get("header_repeat", 0), 1000)):
                self.wfile.write(b"X-" + b"n" * 3000 + b": v\r\n")
            lines = min(reply.get("header_lines", 0), 4000000)
            for start in range(0, lines, 10000):
                self.wfile.write(b"".join(b"X-H%d: v\r\n" % i for i in range(start, min(lines, start + 10000))))
            size = min(reply.get("stream_bytes", len(payload)), 256 << 20)
            if not reply.get("no_length"):
                self.send_header("Content-Length", str(size))
            else:
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            if "drip" in reply:
                for i in range(min(len(payload), 1000)):
                    self.wfile.write(payload[i:i + 1])
                    self.wfile.flush()
                    time.sleep(min(reply["drip"], 5))
            elif "stream_bytes" in reply:
                while size > 0:
                    self.wfile.write(b"\x5a" * min(size, chunk))
                    size -= chunk
            else:
                self.wfile.write(payload)
        except OSError:
            pass  # the client gave up first, as it should

    def send_error_reply(self, status, payload):
        self.send_response(status)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser()
    for name in ("cert", "key", "ca", "script", "log", "customer-id", "api-key", "api-secret"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--no-client-auth", action="store_true")
    # A server weaker than the client may accept, for its TLS checks:
    # protocol versions as ssl.TLSVersion names (TLSv1_1, TLSv1_2, ...) and an
    # OpenSSL cipher string for TLS 1.2 and older. OpenSSL 3.0 offers TLS 1.0
    # and 1.1, RSA-1024 keys and SHA-1 signatures only at "@SECLEVEL=0".
    parser.add_argument("--min-version")
    parser.add_argument("--max-version")
    parser.add_argument("--ciphers")
    cfg = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if cfg.ciphers:
        context.set_ciphers(cfg.ciphers)
    if cfg.min_version:
        context.minimum_version = ssl.TLSVersion[cfg.min_version]
    if cfg.max_version:
        context.maximum_version = ssl.TLSVersion[cfg.max_version]
    context.load_cert_chain(cfg.cert, cfg.key)
    context.load_verify_locations(cfg.ca)
    context.verify_mode = ssl.CERT_NONE if cfg.no_client_auth else ssl.CERT_REQUIRED

    server = Server(("127.0.0.1", 0), Handler)
    server.cfg = cfg
    server.socket = context.wrap_socket(server.socket, server_side=True)
    # Polled every 50 ms (not 0.5 s): a test that stops it waits no longer.
    threading.Thread(target=lambda: server.serve_forever(0.05), daemon=True).start()
    print("PORT", server.server_address[1], flush=True)
    sys.stdin.read()  # the test closes our stdin (or ends) to stop us
    server.shutdown()


if __name__ == "__main__":
    main()
