#!/usr/bin/env python3
"""Profiles one shell's process tree with perf while its page runs the invoke
round trips of bench/pages/bench.html, and prints where the time went: by
process and library, then the hottest symbols.

Usage: profile_invoke.py BUILD_DIR PORT program|floor OUT_DIR [startup|messages]

Needs what bench/run_bench.py needs (a display; the Release build of
tools/bench.sh) and perf. perf is attached once `load` has fired, so start-up
is not in the profile; it covers the warm-up, the 2000 sequential calls and the
1000 in flight. With `startup`, the profile
covers the launch instead: from the process's start to the page's `load`.
With `messages`, the page comes with the policy that makes the program fall
back to script messages, and the floor runs with its script-message handler.
"""
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_bench  # noqa: E402


def main():
    build, port, kind, out = os.path.abspath(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
    os.makedirs(out, exist_ok=True)
    server = run_bench.Server(port)
    page = f"http://127.0.0.1:{port}/bench.html"
    mode = sys.argv[5] if len(sys.argv) > 5 else ""
    floor = [f"{build}/bench/bench_floor_shell"] + (["--messages"] if mode == "messages" else [])
    if run_bench.sandboxed():
        floor.append("--sandbox")
    else:
        os.environ["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
    floor.append(page)
    command = [f"{build}/quarnel-engine"] if kind == "program" else floor
    if mode == "messages":
        server.policy = run_bench.MESSAGES_POLICY
        kind += "-messages"
    env = dict(os.environ)
    for name in ("XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"):
        env[name] = os.path.join(out, "home", name.lower())
    startup = mode == "startup"
    data = os.path.join(out, f"{kind}{'.startup' if startup else ''}.perf.data")
    if startup:
        with open(os.path.join(out, f"{kind}.startup.log"), "w") as log:
            perf = subprocess.Popen(["perf", "record", "-F", "1999", "-g", "-o", data, "--"] + command, env=env,
                                    stdout=log, stderr=log, start_new_session=True)
            try:
                server.wait_for("load", 90)
                perf.send_signal(signal.SIGINT)
                perf.wait(60)
            finally:
                run_bench.stop(perf)
        report(data)
        return
    with open(os.path.join(out, f"{kind}.log"), "w") as log:
        proc = subprocess.Popen(command, env=env, stdout=log, stderr=log, start_new_session=True)
        try:
            server.wait_for("load", 90)
            pids = ",".join(str(p) for p in run_bench.tree(proc.pid))
            perf = subprocess.Popen(["perf", "record", "-F", "1999", "-g", "-o", data, "-p", pids],
                                    stdout=log, stderr=log)
            server.go.set()
            # Only the round trips: the page's own step timings come after.
            server.wait_for("measured", 600)
            perf.send_signal(signal.SIGINT)
            perf.wait(60)
            result, _ = server.wait_for("result", 600)
        finally:
            run_bench.stop(proc)
    print(f"{kind}: invoke median {result['invoke']['medianMs'] * 1000:.1f} us")
    report(data)


def report(data):
    command = ["perf", "report", "-i", data, "--stdio", "--no-children", "--percent-limit", "1.5"]
    print(subprocess.run(command + ["--sort", "comm,dso", "-g", "none"], capture_output=True, text=True).stdout)
    print(subprocess.run(command + ["--sort", "comm,dso,sym", "-g", "none"], capture_output=True, text=True).stdout)


if __name__ == "__main__":
    main()
