#!/usr/bin/env python3
"""Measures the program against the floor shell, interleaved, and prints one
table of medians and ratios to the floor (also written as JSON).

Usage: run_bench.py BUILD_DIR PORT ROUNDS SOAK_SECONDS [--invoke-only|--launch-only] [--baseline=PROGRAM]

Run by tools/bench.sh, which builds BUILD_DIR (Release, front-end URL
http://127.0.0.1:PORT/bench.html) and provides the display. Serves
bench/pages on 127.0.0.1:PORT itself: pages report to it with beacons, and the
runner has to know at once when one arrives.

Each round launches the program and the floor once each (alternating which
goes first), and for each launch measures:
  - launch -> load: from just before the process is started (this side's
    clock) to the page's `load` event (the page's Date.now(), same clock);
  - PSS of the whole process tree 1 s after load (smaps_rollup of the UI
    process and every descendant: web, network and sandbox helpers);
  - CPU time of the tree over the 10 s after load (utime + stime), the page
    idle (it waits on a pending request the runner answers afterwards);
  - the invoke round trip (2000 calls one after another after a warm-up) and
    throughput (1000 in flight, the median of 5 such bursts) as the page
    measures them.
The same round also launches each shell once more with its page under the
policy `connect-src 'self'`: the program's transport then falls back to
script messages, and the floor shell runs with --messages (a script-message
handler answered by an evaluated script); these two launches measure only
the invoke figures. Two more launches of each shell have no session bus
named (the variable unset, as in a session without one; GLib may then have a
bus started for the display) and measure launch -> load and PSS only. With
--invoke-only only the invoke figures are taken, with --launch-only only the
start-up figures, and nothing else runs: quick figures while working.
With --baseline=PROGRAM, another build of the program (a copy of an earlier
quarnel-engine) is launched in every round beside this one, in the same ways,
and its ratios to the floor are printed under the table: a before and after
taken under the same load.
Then, once: bench_bridge (granted command over both transports, channel
soak), bench_event_emit, bench_url_parse, and the stripped binaries' sizes.
"""
import http.server
import json
import os
import queue
import re
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.abspath(__file__))
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

# The page's policy that makes the program's transport fall back to script
# messages: the `ipc` scheme is not 'self'.
MESSAGES_POLICY = "connect-src 'self'"

# Where each target stands when it is met: figure -> ((shell, floor), how the
# shell compares, limit of the ratio). "messages:" figures are the launches
# under MESSAGES_POLICY.
TARGETS = {
    "invoke_ms": (("program", "floor"), "<=", 1.20),
    "invoke_per_s": (("program", "floor"), ">=", 0.90),
    "launch_ms": (("program", "floor"), "<=", 1.03),
    "pss_kib": (("program", "floor"), "<=", 1.03),
    "idle_cpu_s": (("program", "floor"), "<=", 1.00),
    "nobus:launch_ms": (("program-nobus", "floor-nobus"), "<=", 1.03),
    "nobus:pss_kib": (("program-nobus", "floor-nobus"), "<=", 1.03),
    "messages:invoke_ms": (("program-messages", "floor-messages"), "<=", 1.10),
    "messages:invoke_per_s": (("program-messages", "floor-messages"), ">=", 0.90),
}


class Server:
    """The bench pages, the beacons they send and the /go request they wait on."""

    def __init__(self, port):
        self.beacons = queue.Queue()
        self.go = threading.Event()
        # The pages' content security policy, if any (set per launch).
        self.policy = None
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                path = self.path.split("?")[0]
                if path == "/go":
                    # Held until the runner has its idle figures: the page's
                    # only activity meanwhile is this one pending request.
                    outer.go.wait(300)
                    try:
                        return self.reply(200, b"go", "text/plain")
                    except (BrokenPipeError, ConnectionResetError):
                        return None  # the launch that asked has been ended meanwhile
                name = os.path.basename(path) or "bench.html"
                file = os.path.join(ROOT, "pages", name)
                if not os.path.isfile(file):
                    return self.reply(404, b"not found", "text/plain")
                with open(file, "rb") as f:
                    self.reply(200, f.read(), "text/html; charset=utf-8", outer.policy)

            def do_POST(self):
                received = time.time()
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                self.reply(204, b"", "text/plain")
                if self.path.startswith("/beacon/"):
                    outer.beacons.put((self.path[len("/beacon/"):], json.loads(body or b"null"), received))

            def reply(self, status, body, content_type, policy=None):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                if policy:
                    self.send_header("Content-Security-Policy", policy)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.httpd.daemon_threads = True
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def wait_for(self, name, timeout):
        deadline = time.time() + timeout
        while True:
            left = deadline - time.time()
            if left <= 0:
                raise TimeoutError(f"no '{name}' beacon within {timeout} s")
            got, value, received = self.beacons.get(timeout=left)
            if got == name:
                return value, received


def process_table():
    """pid -> (parent pid, name, utime + stime in ticks) of every process."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                line = f.read()
        except OSError:
            continue
        close = line.rfind(")")
        fields = line[close + 2:].split()
        table[int(entry)] = (int(fields[1]), line[line.find("(") + 1:close], int(fields[11]) + int(fields[12]))
    return table


def tree(root):
    """The root and its descendants: pid -> (name, cpu ticks)."""
    table = process_table()
    members = {root} if root in table else set()
    grew = True
    while grew:
        grew = False
        for pid, (parent, _, _) in table.items():
            if parent in members and pid not in members:
                members.add(pid)
                grew = True
    return {pid: (table[pid][1], table[pid][2]) for pid in members}


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree_cpu_ticks(root):
    return sum(ticks for _, ticks in tree(root).values())


def tree_pss(root):
    """Total PSS of the tree, and by process name."""
    by_name = {}
    for pid, (name, _) in tree(root).items():
        by_name[name] = by_name.get(name, 0) + pss_kib(pid)
    return sum(by_name.values()), by_name


def stop(proc):
    """Ends a shell this runner started, and everything it started."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            pass
    # The shell ran in a process group of its own (start_new_session).
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait()


def stop_autolaunched_buses(before):
    """Ends the session buses GLib had started for the display in a launch
    without a bus named (dbus-launch --autolaunch, and the accessibility bus
    started on it): they outlive the shell that asked for them. Ending the
    dbus-launch of the display ends the bus it started and the accessibility
    bus on that. Only processes that were not there before the launch
    (`before`, pids) are ended: the session's own bus, which the runner's
    environment names, carries neither its address nor its pid where this
    could see them, and must outlive every launch."""
    display, ours = os.environ.get("DISPLAY"), os.environ.get("DBUS_SESSION_BUS_ADDRESS")
    names = ("dbus-daemon", "dbus-launch", "at-spi-bus-laun", "at-spi2-registr")
    for pid, (_, name, _) in process_table().items():
        if name not in names or pid in before:
            continue
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                env = dict(item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item)
        except OSError:
            continue
        bus = env.get(b"DBUS_SESSION_BUS_ADDRESS")
        if display and env.get(b"DISPLAY") == display.encode() and (bus is None or bus.decode() != ours):
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass


def launch(server, command, home, log, measure=True, policy=None, wanted=("launch", "idle", "invoke"),
           bus=True):
    """One launch of a shell; its figures, or None for a warm-up launch.
    wanted: which figures ("launch": launch -> load and PSS; "idle": idle CPU;
    "invoke": the page's round trips). bus=False: no session bus named."""
    env = dict(os.environ)
    # A data home of its own per shell, kept across its launches (a user's
    # launches find the caches of the last one), never the tester's.
    for name in ("XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"):
        env[name] = os.path.join(home, name.lower())
    if not bus:
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    server.go.clear()
    server.policy = policy
    while not server.beacons.empty():
        server.beacons.get_nowait()
    running = set(process_table()) if not bus else set()
    start = time.time()
    proc = subprocess.Popen(command, env=env, stdout=log, stderr=log, start_new_session=True)
    try:
        loaded, received = server.wait_for("load", 90)
        # Split in two: the native start-up up to the page's navigation, and
        # the page's own time from navigation to load (injected scripts in).
        figures = {"launch_ms": loaded["t"] - start * 1000, "navigation_to_load_ms": loaded["sinceNavigationMs"]}
        figures["launch_to_navigation_ms"] = figures["launch_ms"] - figures["navigation_to_load_ms"]
        for phase, at in (loaded.get("phases") or {}).items():
            if isinstance(at, (int, float)):
                figures[f"page_{phase}_ms"] = at
        if measure and "launch" in wanted:
            # CPU time each process of the tree has spent up to now: what
            # start-up and the first load cost, process by process.
            at_load = tree(proc.pid)
            figures["ui_cpu_to_load_s"] = at_load.get(proc.pid, ("", 0))[1] / CLOCK_TICKS
            figures["tree_cpu_to_load_s"] = sum(ticks for _, ticks in at_load.values()) / CLOCK_TICKS
            cpu_before = tree_cpu_ticks(proc.pid)
            time.sleep(max(0.0, received + 1 - time.time()))
            figures["pss_kib"], figures["pss_by_process"] = tree_pss(proc.pid)
            if "idle" in wanted:
                time.sleep(max(0.0, received + 10 - time.time()))
                figures["idle_cpu_s"] = (tree_cpu_ticks(proc.pid) - cpu_before) / CLOCK_TICKS
        if "invoke" not in wanted:
            return figures if measure else None
        server.go.set()
        result, _ = server.wait_for("result", 600)
        if "error" in result:
            raise RuntimeError(f"{command[0]}: the page failed: {result['error']}")
        figures["invoke_ms"] = result["invoke"]["medianMs"]
        figures["invoke_p90_ms"] = result["invoke"]["p90Ms"]
        figures["invoke_per_s"] = result["invoke"]["perSecond"]
        figures["invoke_wrong"] = result["invoke"]["wrong"]
        figures["invoke_issue_us"] = result["invoke"]["issueUs"]
        for step, us in result.get("steps", {}).items():
            figures["step_" + step] = us
        if "invokeBridgeHeaders" in result:
            figures["invoke_bridge_headers_ms"] = result["invokeBridgeHeaders"]["medianMs"]
            figures["invoke_bridge_headers_per_s"] = result["invokeBridgeHeaders"]["perSecond"]
        return figures if measure else None
    finally:
        stop(proc)
        if not bus:
            stop_autolaunched_buses(running)


def stripped_size(path, scratch):
    copy = os.path.join(scratch, os.path.basename(path) + ".stripped")
    shutil.copyfile(path, copy)
    subprocess.run(["strip", copy], check=True)
    return os.path.getsize(copy)


def run_quiet(command, timeout):
    out = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
    if out.returncode != 0:
        print(f"warning: {' '.join(command)} failed ({out.returncode}):\n{out.stderr[-2000:]}", file=sys.stderr)
    return out.stdout


def event_emit_rows(build):
    rows = []
    for line in run_quiet([f"{build}/bench/bench_event_emit"], 600).splitlines():
        m = re.match(r"(.+?)\s{2,}(\d+)\s+([\d.]+)\s+(\d+)\s+(\d+) KiB\s+(\d+) KiB", line)
        if m:
            rows.append({"case": m.group(1).strip(), "emits": int(m.group(2)), "us_per_emit": float(m.group(3)),
                         "delivered": int(m.group(4)), "web_pss_before_kib": int(m.group(5)),
                         "web_pss_after_kib": int(m.group(6))})
    return rows


def url_parse(build):
    out = run_quiet([f"{build}/bench/bench_url_parse"], 300)
    m = re.search(r"([\d.]+) URLs/s", out)
    return float(m.group(1)) if m else None


def conditions():
    """What else ran on the machine: builds and fuzzers share its cores."""
    busy = []
    for pid, (_, name, _) in process_table().items():
        if "fuzz" in name or name in ("cc1plus", "ld", "ninja"):
            busy.append(name)
    return {"cores": os.cpu_count(), "load_average": os.getloadavg(),
            "other_work": sorted(set(busy))}


def sandboxed():
    """Whether the program's page process runs in the engine's sandbox here (it
    does wherever bubblewrap can make its namespaces): the floors then run
    with theirs, so that both pay the same confinement. QUARNEL_BENCH_SANDBOX=0
    turns it off for both, which tells what the sandbox itself costs."""
    if os.environ.get("QUARNEL_BENCH_SANDBOX") == "0":
        return False
    bwrap = shutil.which("bwrap")
    probe = [bwrap or "bwrap", "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/", "true"]
    return bwrap is not None and subprocess.run(probe, stderr=subprocess.DEVNULL).returncode == 0


def main():
    build, port, rounds, soak = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
    options = sys.argv[5:]
    mode = ("invoke",) if "--invoke-only" in options else ("launch",) if "--launch-only" in options else None
    baseline = next((o.split("=", 1)[1] for o in options if o.startswith("--baseline=")), None)
    build = os.path.abspath(build)
    scratch = os.path.join(build, "bench-run")
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    server = Server(port)
    page = f"http://127.0.0.1:{port}/bench.html"
    sandbox = sandboxed()
    if not sandbox:
        # The engine's own switch; the program turns the sandbox on wherever
        # bubblewrap works.
        os.environ["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
    floor = [f"{build}/bench/bench_floor_shell"] + (["--sandbox"] if sandbox else [])
    program = [f"{build}/quarnel-engine"]
    everything = ("launch", "idle", "invoke")
    # kind -> (command, the page's policy, the figures taken, a session bus)
    shells = {
        "program": (program, None, mode or everything, True),
        "floor": (floor + [page], None, mode or everything, True),
        "program-messages": (program, MESSAGES_POLICY, ("invoke",), True),
        "floor-messages": (floor + ["--messages", page], MESSAGES_POLICY, ("invoke",), True),
        "program-nobus": (program, None, ("launch",), False),
        "floor-nobus": (floor + [page], None, ("launch",), False),
        # What keeping the key out of the page's world costs by itself: the
        # calls of a task cross to a world of the shell's own in one event,
        # which fetches each as the floor's page does; none of the bridge's
        # steps (see bench_page_side --hop-only).
        "hop": ([f"{build}/bench/bench_page_side"] + (["--sandbox"] if sandbox else []) +
                ["--hop-only", "--url", page], None, ("invoke",), True),
    }
    if baseline:
        for kind in ("program", "program-messages", "program-nobus"):
            command, policy, wanted, bus = shells[kind]
            shells[kind.replace("program", "baseline")] = ([os.path.abspath(baseline)], policy, wanted, bus)
    # --invoke-only: the invoke figures alone; --launch-only: start-up alone.
    shells = {kind: shell for kind, shell in shells.items() if not mode or set(shell[2]) & set(mode)}
    before = conditions()
    runs = {kind: [] for kind in shells}
    with open(os.path.join(scratch, "shells.log"), "w") as log:
        for kind, (command, policy, wanted, bus) in shells.items():
            launch(server, command, os.path.join(scratch, kind), log, measure=False, policy=policy, wanted=wanted,
                   bus=bus)
        for r in range(rounds):
            order = list(shells) if r % 2 == 0 else list(reversed(shells))
            for kind in order:
                command, policy, wanted, bus = shells[kind]
                figures = launch(server, command, os.path.join(scratch, kind), log, policy=policy, wanted=wanted,
                                 bus=bus)
                runs[kind].append(figures)
                said = []
                if "launch" in wanted:
                    said.append(f"load {figures['launch_ms']:7.1f} ms, PSS {figures['pss_kib'] / 1024:6.1f} MiB")
                if "idle" in wanted:
                    said.append(f"idle CPU {figures['idle_cpu_s']:.2f} s")
                if "invoke" in wanted:
                    said.append(f"invoke {figures['invoke_ms'] * 1000:6.1f} us, {figures['invoke_per_s']:7.0f}/s")
                print(f"round {r + 1}/{rounds} {kind:16}: {', '.join(said)}", flush=True)

    median = {kind: {key: statistics.median(run[key] for run in rs)
                     for key in rs[0] if isinstance(rs[0][key], (int, float))}
              for kind, rs in runs.items()}
    for kind, rs in runs.items():
        if "pss_by_process" not in rs[0]:
            continue
        names = set().union(*(run["pss_by_process"] for run in rs))
        # The shell's own UI process under one name for both.
        median[kind]["pss_by_process"] = {
            ("UI process" if name in ("quarnel-engine", "bench_floor_she") else name):
            statistics.median(run["pss_by_process"].get(name, 0) for run in rs) for name in names}
    for kind in ("program", "floor"):
        median[kind]["stripped_bytes"] = stripped_size(shells[kind][0][0], scratch)

    def ratios(ours, theirs):
        if ours not in median or theirs not in median:
            return {}
        return {key: median[ours][key] / median[theirs][key] for key, value in median[ours].items()
                if isinstance(value, (int, float)) and median[theirs].get(key)}

    results = {
        "date": time.strftime("%Y-%m-%d"),
        "rounds": rounds,
        "sandbox": sandbox,
        "runs": runs,
        "median": median,
        "ratio": ratios("program", "floor"),
        "ratio_messages": ratios("program-messages", "floor-messages"),
        "ratio_nobus": ratios("program-nobus", "floor-nobus"),
        "ratio_hop": ratios("hop", "floor"),
        "ratio_baseline": {kind: ratios(kind, kind.replace("baseline", "floor")) for kind in median
                           if kind.startswith("baseline")},
        "bridge": {},
        "event_emit": [],
        "url_parse_per_s": None,
    }
    if not mode:
        once(build, scratch, soak, results)
    results["conditions"] = {"before": before, "after": conditions()}
    results["targets"] = {}
    for key, (pair, sense, limit) in TARGETS.items():
        figure = key.split(":")[-1]
        if figure not in median.get(pair[0], {}) or figure not in median.get(pair[1], {}):
            continue  # not measured in this mode
        program, floor = median[pair[0]][figure], median[pair[1]][figure]
        # A floor of 0 (no CPU tick at all while idle) has no ratio; the
        # program then meets the target only with 0 as well.
        met = program <= floor * limit if sense == "<=" else program >= floor * limit
        results["targets"][key] = {"ratio": program / floor if floor else None, "limit": limit, "sense": sense,
                                   "met": met}
    bridge = results["bridge"]
    if "scheme" in bridge and bridge["scheme"].get("soak"):
        web = bridge["scheme"]["soak"]["webPssKiB"]
        growth = (web["end"] - web["start"]) / 1024
        results["targets"]["soak_growth_mib"] = {"value": growth, "limit": 50, "met": growth < 50}
    with open(os.path.join(build, "bench-results.json"), "w") as f:
        json.dump(results, f, indent=2)
    print_table(results)


def once(build, scratch, soak, results):
    """The figures taken once per run: bench_bridge, event emits, URL parsing."""
    print("bench_bridge ...", flush=True)
    bridge = results["bridge"]
    for mode in ("scheme", "fallback"):
        path = os.path.join(scratch, f"bridge-{mode}.json")
        # The fallback soak pushes every megabyte through an evaluated
        # script; a shorter one says as much without tying up the machine.
        mode_soak = soak if mode == "scheme" else min(soak, max(5.0, soak / 4))
        print(run_quiet([f"{build}/bench/bench_bridge", "--mode", mode, "--soak", str(mode_soak),
                         "--json", path], 900), end="", flush=True)
        if os.path.exists(path):
            with open(path) as f:
                bridge[mode] = json.load(f)
    print("bench_event_emit ...", flush=True)
    results["event_emit"] = event_emit_rows(build)
    results["url_parse_per_s"] = url_parse(build)


def print_table(r):
    m, ratio, t = r["median"], r["ratio"], r["targets"]
    rows = []

    def row(figure, program, floor="", rat="", target=""):
        rows.append((figure, program, floor, rat, target))

    def verdict(key):
        if key not in t:
            return ""
        what = "no higher than the floor" if key == "idle_cpu_s" else f"{t[key]['sense']} {t[key]['limit']:g}x"
        return f"{what}: " + ("met" if t[key]["met"] else "MISSED")

    p, f = m["program"], m["floor"]
    if "pss_kib" in p:
        launch_rows(p, f, ratio, row, verdict)
    if "program-nobus" in m:
        launch_rows(m["program-nobus"], m["floor-nobus"], r["ratio_nobus"], row, verdict, "no session bus: ")
    if "invoke_ms" in p:
        row("invoke round trip, median (us)", f"{p['invoke_ms'] * 1000:.1f}", f"{f['invoke_ms'] * 1000:.1f}",
            f"{ratio['invoke_ms']:.3f}", verdict("invoke_ms"))
        row("invoke round trip, p90 (us)", f"{p['invoke_p90_ms'] * 1000:.1f}", f"{f['invoke_p90_ms'] * 1000:.1f}",
            f"{ratio['invoke_p90_ms']:.3f}")
        row("invoke throughput, 1000 in flight (calls/s)", f"{p['invoke_per_s']:.0f}", f"{f['invoke_per_s']:.0f}",
            f"{ratio['invoke_per_s']:.3f}", verdict("invoke_per_s"))
        row("invoke, page's synchronous part per call (us)", f"{p['invoke_issue_us']:.1f}",
            f"{f['invoke_issue_us']:.1f}", f"{ratio['invoke_issue_us']:.3f}")
    if "program-messages" in m:
        pm, fm, rm = m["program-messages"], m["floor-messages"], r["ratio_messages"]
        row("script messages: invoke round trip, median (us)", f"{pm['invoke_ms'] * 1000:.1f}",
            f"{fm['invoke_ms'] * 1000:.1f}", f"{rm['invoke_ms']:.3f}", verdict("messages:invoke_ms"))
        row("script messages: invoke round trip, p90 (us)", f"{pm['invoke_p90_ms'] * 1000:.1f}",
            f"{fm['invoke_p90_ms'] * 1000:.1f}", f"{rm['invoke_p90_ms']:.3f}")
        row("script messages: throughput, 1000 in flight (calls/s)", f"{pm['invoke_per_s']:.0f}",
            f"{fm['invoke_per_s']:.0f}", f"{rm['invoke_per_s']:.3f}", verdict("messages:invoke_per_s"))
        row("script messages: page's synchronous part per call (us)", f"{pm['invoke_issue_us']:.1f}",
            f"{fm['invoke_issue_us']:.1f}", f"{rm['invoke_issue_us']:.3f}")
    for key, what in (("step_callbacksUs", "two callbacks registered and removed"),
                      ("step_urlUs", "command URL"), ("step_headersUs", "a Headers of the four headers"),
                      ("step_stringifyUs", "payload to JSON"),
                      ("step_pagePostUs", "window.ipc.postMessage of a page text"),
                      ("step_transportUs", "an invocation handed to the transport"), ("step_promiseUs", "a promise"),
                      ("step_failedSlotCheckUs", "one failed slot check (a thrown TypeError)")):
        if key in p:
            row(f"  bridge step: {what} (us)", f"{p[key]:.2f}")
        if key in m.get("program-messages", {}):
            row(f"  bridge step over script messages: {what} (us)", f"{m['program-messages'][key]:.2f}")
    if "invoke_bridge_headers_ms" in f:
        row("floor fetch with the bridge's headers (us)", "", f"{f['invoke_bridge_headers_ms'] * 1000:.1f}",
            f"{p['invoke_ms'] / f['invoke_bridge_headers_ms']:.3f}")
        row("floor fetch with the bridge's headers, 1000 in flight (calls/s)", "",
            f"{f['invoke_bridge_headers_per_s']:.0f}", f"{p['invoke_per_s'] / f['invoke_bridge_headers_per_s']:.3f}")
    row("stripped binary (KiB)", f"{p['stripped_bytes'] / 1024:.0f}", f"{f['stripped_bytes'] / 1024:.0f}",
        f"{ratio['stripped_bytes']:.1f}")
    for mode, b in r["bridge"].items():
        for name, x in b["rows"].items():
            row(f"granted echo, {name}, {mode} (ms median / p90)", f"{x['medianMs']:.3f} / {x['p90Ms']:.3f}")
        s = b.get("soak")
        if s:
            web, ui = s["webPssKiB"], s["uiPssKiB"]
            growth = (web["end"] - web["start"]) / 1024
            row(f"soak 1 MB/10 ms, {mode}: read/s ({s['seconds']:.0f} s, {s['skippedTicks']} ticks skipped)",
                f"{s['perSecond']:.1f}")
            row(f"soak, {mode}: web PSS start/peak/end (MiB)",
                f"{web['start'] / 1024:.0f}/{web['peak'] / 1024:.0f}/{web['end'] / 1024:.0f}", "", "",
                ("< 50 MiB growth: " + ("met" if growth < 50 else "MISSED")) if mode == "scheme" else
                f"growth {growth:.0f} MiB")
            row(f"soak, {mode}: UI PSS start/peak/end (MiB)",
                f"{ui['start'] / 1024:.0f}/{ui['peak'] / 1024:.0f}/{ui['end'] / 1024:.0f}")
    for e in r["event_emit"]:
        row(f"event emit, {e['case']} (us/emit)", f"{e['us_per_emit']:.1f}")
    if r["url_parse_per_s"]:
        row("URL parse (URLs/s)", f"{r['url_parse_per_s']:.0f}")

    head = ("figure", "program", "floor", "ratio", "target")
    widths = [max(len(x[i]) for x in rows + [head]) for i in range(5)]
    line = lambda x: "| " + " | ".join(v.ljust(w) for v, w in zip(x, widths)) + " |"
    print(f"\nmedians of {r['rounds']} interleaved rounds, {r['date']}, "
          f"page processes {'in' if r['sandbox'] else 'without'} the engine's sandbox; "
          f"load average {r['conditions']['before']['load_average'][0]:.1f}, "
          f"other work: {', '.join(r['conditions']['before']['other_work']) or 'none'}")
    print(line(head))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for x in rows:
        print(line(x))
    hop = r.get("ratio_hop", {})
    if "invoke_ms" in hop:
        print(f"the hop alone (bench_page_side --hop-only): round trip {hop['invoke_ms']:.3f}x the floor, "
              f"1000 in flight {hop['invoke_per_s']:.3f}x")
    # The earlier build, measured in the same rounds: both ratios side by side.
    for kind, theirs in r.get("ratio_baseline", {}).items():
        ours = r[{"baseline": "ratio", "baseline-messages": "ratio_messages", "baseline-nobus": "ratio_nobus"}[kind]]
        for key in ("launch_ms", "pss_kib", "invoke_ms", "invoke_per_s"):
            if key in theirs and key in ours:
                print(f"{kind:18} {key:13}: baseline {theirs[key]:.3f}x the floor, this build {ours[key]:.3f}x")


def launch_rows(p, f, ratio, row, verdict, prefix=""):
    key = "nobus:" if prefix else ""
    row(prefix + "launch -> load (ms)", f"{p['launch_ms']:.1f}", f"{f['launch_ms']:.1f}", f"{ratio['launch_ms']:.3f}",
        verdict(key + "launch_ms"))
    row("  of which launch -> navigation start (ms)", f"{p['launch_to_navigation_ms']:.1f}",
        f"{f['launch_to_navigation_ms']:.1f}", f"{ratio['launch_to_navigation_ms']:.3f}")
    row("  of which navigation start -> load (ms)", f"{p['navigation_to_load_ms']:.1f}",
        f"{f['navigation_to_load_ms']:.1f}", f"{ratio['navigation_to_load_ms']:.3f}")
    row("  CPU time up to load: UI process (s)", f"{p['ui_cpu_to_load_s']:.2f}", f"{f['ui_cpu_to_load_s']:.2f}",
        f"{ratio['ui_cpu_to_load_s']:.3f}")
    row("  CPU time up to load: whole tree (s)", f"{p['tree_cpu_to_load_s']:.2f}",
        f"{f['tree_cpu_to_load_s']:.2f}", f"{ratio['tree_cpu_to_load_s']:.3f}")
    row(prefix + "PSS of the tree 1 s after load (MiB)", f"{p['pss_kib'] / 1024:.1f}", f"{f['pss_kib'] / 1024:.1f}",
        f"{ratio['pss_kib']:.3f}", verdict(key + "pss_kib"))
    for name in sorted(set(p["pss_by_process"]) | set(f["pss_by_process"])):
        ours, theirs = p["pss_by_process"].get(name), f["pss_by_process"].get(name)
        row(f"  PSS of {name} (MiB)", f"{ours / 1024:.1f}" if ours else "", f"{theirs / 1024:.1f}" if theirs else "")
    if "idle_cpu_s" not in p:
        return
    row("idle CPU of the tree, 10 s after load (s)", f"{p['idle_cpu_s']:.2f}", f"{f['idle_cpu_s']:.2f}",
        f"{ratio['idle_cpu_s']:.3f}" if "idle_cpu_s" in ratio else "-", verdict("idle_cpu_s"))


if __name__ == "__main__":
    main()
