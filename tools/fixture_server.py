#!/usr/bin/env python3
"""Serves the integration fixtures on 127.0.0.1 and logs every request.

Usage: fixture_server.py PORT[,PORT...] ROOT LOG

Every port serves the same pages; a second port gives tests a second origin
(cross-origin frames).

Each request is appended to LOG as "METHOD PATH" on its own line, so tests can
check what the webview asked for. "/" serves ROOT/index.html. A GET of
"/beacon/..." is only logged (204): pages report what they see that way.
"""
import http.server
import sys
import threading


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
            if self.path.startswith("/beacon/"):
                self.send_response(204)
                self.end_headers()
                return
            super().do_GET()

        def end_headers(self):
            # Fixtures change between test runs; never let the engine cache them.
            self.send_header("Cache-Control", "no-store")
            # The front end's own server decides the policy of its pages; this
            # one sends one for a page that checks nothing else is added.
            if self.path.split("?")[0] == "/server-csp.html":
                self.send_header("Content-Security-Policy", "script-src 'self'")
            super().end_headers()

    servers = [http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler) for port in ports]
    open(log_path, "w").close()
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print("fixture server on " + ", ".join(f"http://127.0.0.1:{p}/" for p in ports), flush=True)
    servers[0].serve_forever()


if __name__ == "__main__":
    main()
