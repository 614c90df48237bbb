#!/usr/bin/env python3
"""Serves the integration fixtures on 127.0.0.1 and logs every request.

Usage: fixture_server.py PORT[,PORT...] ROOT LOG [TLS_PORT CERT_FILE]

Every port serves the same pages; a second port gives tests a second origin
(cross-origin frames). With TLS_PORT the pages are served over https there
too, with a certificate for 127.0.0.1 made for this run (openssl) and written
to CERT_FILE, so that a test can trust exactly that certificate.

Each request is appended to LOG as "METHOD PATH" on its own line, so tests can
check what the webview asked for. "/" serves ROOT/index.html. A GET of
"/beacon/..." is only logged (204): pages report what they see that way.

"/sign-in" asks for HTTP Basic credentials (401 with `WWW-Authenticate:
Basic`) until the request carries "quarnel:sesame"; either answer is a page
that reports which it was. "/languages" answers the request's
Accept-Language header as JSON, so a page can report what the engine sent.
"/tone.wav" is a second of silence, for pages that need media that loads.
"""
import base64
import http.server
import io
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import wave


def make_certificate(cert_file):
    """A self-signed certificate for 127.0.0.1; returns the key's path."""
    key_file = os.path.join(tempfile.mkdtemp(prefix="quarnel-tls-"), "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key_file, "-out", cert_file], check=True, capture_output=True)
    return key_file


def silence():
    """A second of 8 kHz mono silence as a WAV file."""
    out = io.BytesIO()
    with wave.open(out, "wb") as tone:
        tone.setnchannels(1)
        tone.setsampwidth(1)
        tone.setframerate(8000)
        tone.writeframes(b"\x80" * 8000)
    return out.getvalue()


def main():
    ports, root, log_path = [int(p) for p in sys.argv[1].split(",")], sys.argv[2], sys.argv[3]
    lock = threading.Lock()

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=root, **kwargs)

        def log_request(self, code="-", size="-"):
            with lock, open(log_path, "a", encoding="utf-8") as log:
                log.write(f"{self.command} {self.path}\n")

        def do_GET(self):
            # What the front end sends back of its cookies, for the restart
            # test: the log gets a line of its own after the request's.
            if self.path == "/" and self.headers.get("Cookie"):
                with lock, open(log_path, "a", encoding="utf-8") as log:
                    log.write(f"COOKIE / {self.headers.get('Cookie')}\n")
            if self.path.startswith("/beacon/"):
                self.send_response(204)
                self.end_headers()
                return
            if self.path.split("?")[0] == "/sign-in":
                self.sign_in()
                return
            if self.path.split("?")[0] == "/tone.wav":
                self.answer_bytes(200, "audio/wav", silence())
                return
            if self.path.split("?")[0] == "/languages":
                self.answer(200, "application/json",
                            json.dumps({"acceptLanguage": self.headers.get("Accept-Language")}))
                return
            super().do_GET()

        def answer(self, status, content_type, body, headers=()):
            self.answer_bytes(status, content_type, body.encode("utf-8"), headers)

        def answer_bytes(self, status, content_type, data, headers=()):
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def sign_in(self):
            # The page shown either way reports what it is: the signed-in page
            # once the right credentials came, else the 401's own body, which
            # the engine shows when the user cancels the question.
            expected = "Basic " + base64.b64encode(b"quarnel:sesame").decode("ascii")
            signed_in = self.headers.get("Authorization") == expected
            page = ('<!doctype html><meta charset="utf-8"><title>sign-in</title>'
                    '<script src="/report.js"></script>'
                    f'<script>report("sign-in", {{ signedIn: {json.dumps(signed_in)} }});</script>')
            if signed_in:
                self.answer(200, "text/html; charset=utf-8", page)
            else:
                self.answer(401, "text/html; charset=utf-8", page,
                            [("WWW-Authenticate", 'Basic realm="Quarnel fixtures"')])

        def end_headers(self):
            # Fixtures change between test runs; never let the engine cache them.
            self.send_header("Cache-Control", "no-store")
            # The front end signs in: a cookie that lasts a day, and one for
            # the session alone.
            if self.path == "/":
                self.send_header("Set-Cookie", "quarnel_signin=yes; Max-Age=86400; Path=/")
                self.send_header("Set-Cookie", "quarnel_session=yes; Path=/")
            # The front end's own server decides the policy of its pages; this
            # one sends one for a page that checks nothing else is added.
            if self.path.split("?")[0] == "/server-csp.html":
                self.send_header("Content-Security-Policy", "script-src 'self'")
            # A page whose policy keeps the bridge off the `ipc` scheme (the
            # test's own `report` scheme stays allowed).
            if "csp=connect-self" in self.path:
                self.send_header("Content-Security-Policy", "connect-src 'self' report:")
            super().end_headers()

    servers = [http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler) for port in ports]
    urls = [f"http://127.0.0.1:{port}/" for port in ports]
    if len(sys.argv) > 5:
        tls_port, cert_file = int(sys.argv[4]), sys.argv[5]
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        key_file = make_certificate(cert_file)
        context.load_cert_chain(cert_file, key_file)
        # The key is in memory now; its copy on disk has no further use.
        shutil.rmtree(os.path.dirname(key_file))
        tls = http.server.ThreadingHTTPServer(("127.0.0.1", tls_port), Handler)
        tls.socket = context.wrap_socket(tls.socket, server_side=True)
        servers.append(tls)
        urls.append(f"https://127.0.0.1:{tls_port}/")
    open(log_path, "w").close()
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print("fixture server on " + ", ".join(urls), flush=True)
    servers[0].serve_forever()


if __name__ == "__main__":
    main()
