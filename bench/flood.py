#!/usr/bin/python3
"""Memory of lcdrx and lcdrx-sim under a flood of Telnet requests from the
peer of a network port (the method is in bench/README.md, "Floods").

Run by bench.py as part of bench/run, or alone, which measures only this and
puts its section into an existing results.md:

    bench/flood.py --lcdrx build/lcdrx --sim build/lcdrx-sim --lamps app/lamps \
        --out bench/results.md
"""
import argparse
import dataclasses
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

FLOOD_S = 20.0
GOAL_MIB = 10.0
# The kinds of flood, as a peer sends them: one Telnet command each.
KINDS = {
    "option requests": b"\xff\xfb\x01",                # WILL ECHO
    "signature requests": b"\xff\xfa\x2c\x00\xff\xf0",  # COM-PORT-OPTION SIGNATURE, asked
}
# And for the simulator, whose port is a display's line: plain data, as fast
# as it goes (a sender that writes without end, or a peer that is no sender).
SIM_KINDS = {"data": b"x"}
# As fast as the connection takes them, and just under the programs' flood
# bound (1000 Telnet commands a second), which keeps the connection.
RATES = {"as fast as it goes": None, "900 a second": 900}
SETTINGS_ANSWERS = (b"\xff\xfa\x2c\x65\x00\x00\x25\x80\xff\xf0" b"\xff\xfa\x2c\x66\x08\xff\xf0"
                    b"\xff\xfa\x2c\x67\x01\xff\xf0" b"\xff\xfa\x2c\x68\x01\xff\xf0"
                    b"\xff\xfa\x2c\x69\x01\xff\xf0")


@dataclasses.dataclass
class Flood:
    program: str
    kind: str
    rate: str
    rss_start_kib: int
    rss_peak_kib: int
    sent_kib: int
    dropped_s: float  # when the program dropped the peer; NaN if it never did
    said: str         # the program's line about it


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class Drain(threading.Thread):
    """Reads a pipe to its end, so that the program never blocks on it."""

    def __init__(self, pipe):
        super().__init__(daemon=True)
        self.pipe, self.data = pipe, bytearray()
        self.start()

    def run(self):
        for chunk in iter(lambda: self.pipe.read1(65536), b""):
            self.data += chunk


def read_until(conn, mark, timeout_s):
    seen, until = b"", time.monotonic() + timeout_s
    conn.settimeout(0.2)
    while mark not in seen and time.monotonic() < until:
        try:
            chunk = conn.recv(4096)
        except socket.timeout:
            continue
        if not chunk:
            break
        seen += chunk
    return mark in seen


def flood(pid, conn, request, per_second):
    """Sends `request` for FLOOD_S, never reading; the peak RSS, what went
    out, and when the connection was dropped."""
    conn.setblocking(False)
    block = request * (65536 // len(request))
    start_kib = peak = rss_kib(pid)
    sent, dropped = 0, float("nan")
    t0 = time.monotonic()
    next_sample = next_batch = t0
    while True:
        now = time.monotonic()
        if now - t0 >= FLOOD_S:
            break
        if now >= next_sample:
            peak = max(peak, rss_kib(pid))
            next_sample = now + 0.1
        if dropped == dropped:  # dropped: keep watching the memory only
            time.sleep(0.05)
            continue
        try:
            if per_second is None:
                sent += conn.send(block)
            elif now >= next_batch:
                sent += conn.send(request * (per_second // 10))
                next_batch += 0.1
            else:
                time.sleep(min(0.01, next_batch - now))
        except BlockingIOError:
            time.sleep(0.001)
        except OSError:
            dropped = now - t0
    peak = max(peak, rss_kib(pid))
    return start_kib, peak, sent // 1024, dropped


def on_lcdrx(lcdrx, lamps, work, kind, rate):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    folder = tempfile.mkdtemp(prefix="flood-", dir=work)
    for lamp in ("green.bmp", "red.bmp"):
        shutil.copy(os.path.join(lamps, lamp), folder)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=folder, LC_ALL="C.UTF-8")
    proc = subprocess.Popen([lcdrx, "--com1", f"rfc2217://127.0.0.1:{port}"], cwd=folder,
                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    errors = Drain(proc.stderr)
    listener.settimeout(20)
    conn, _ = listener.accept()
    conn.sendall(b"\xff\xfd\x2c")  # DO COM-PORT-OPTION
    if not read_until(conn, b"\xff\xfa\x2c\x05", 10):
        raise SystemExit("flood: lcdrx sent no settings")
    conn.sendall(SETTINGS_ANSWERS)
    time.sleep(1.0)  # online, and settled
    result = flood(proc.pid, conn, KINDS[kind], RATES[rate])
    proc.send_signal(signal.SIGTERM)
    proc.wait(20)
    errors.join(5)
    conn.close()
    listener.close()
    said = [l for l in errors.data.decode("utf-8", "replace").splitlines()
            if l.startswith("lcdrx:")]
    return Flood("lcdrx", kind, rate, *result, said[-1] if said else "")


def on_sim(sim, work, kind, rate):
    request = KINDS.get(kind) or SIM_KINDS[kind]
    env = dict(os.environ, HOME=work, LC_ALL="C.UTF-8")
    env.pop("DISPLAY", None)
    proc = subprocess.Popen([sim, "--listen-rfc2217", "0", "--alone", "--text"], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    first = proc.stdout.readline().decode().strip()
    output = Drain(proc.stdout)
    port = int(first.rsplit(":", 1)[1])
    conn = socket.create_connection(("127.0.0.1", port), 10)
    offer = b""
    while len(offer) < 15:
        offer += conn.recv(15 - len(offer))
    time.sleep(1.0)
    result = flood(proc.pid, conn, request, RATES[rate])
    proc.send_signal(signal.SIGTERM)
    proc.wait(20)
    output.join(5)
    conn.close()
    text = output.data.decode("utf-8", "replace")
    said = [l.strip() for l in text.replace("\r", "\n").splitlines() if "dropped client" in l]
    return Flood("lcdrx-sim", kind, rate, *result, said[-1] if said else "")


def measure(lcdrx, sim, lamps, work, say=print):
    lcdrx, sim, lamps, work = (os.path.abspath(p) for p in (lcdrx, sim, lamps, work))
    results = []
    for kind in KINDS:
        for rate in RATES:
            say(f"flood: lcdrx, {kind}, {rate}")
            results.append(on_lcdrx(lcdrx, lamps, work, kind, rate))
            say(f"flood: lcdrx-sim, {kind}, {rate}")
            results.append(on_sim(sim, work, kind, rate))
    for kind in SIM_KINDS:
        say(f"flood: lcdrx-sim, {kind}, as fast as it goes")
        results.append(on_sim(sim, work, kind, "as fast as it goes"))
    return results


HEADING = "## Floods from a network peer"


def growth_mib(f):
    return (f.rss_peak_kib - f.rss_start_kib) / 1024


def render(results):
    L = [HEADING, "",
         f"{FLOOD_S:.0f} s of Telnet requests from a peer that never reads: lcdrx online on "
         "`rfc2217://` to a scripted server, `lcdrx-sim --listen-rfc2217` under a scripted "
         "client; and of plain data to `lcdrx-sim --listen-rfc2217`. RSS (VmRSS) before "
         "the flood and its peak during it.", "",
         "| program | flood | rate | sent, KiB | RSS before, MiB | peak, MiB | growth, MiB "
         "| dropped after, s | what it said |",
         "|---|---|---|---|---|---|---|---|---|"]
    for f in results:
        dropped = "not dropped" if f.dropped_s != f.dropped_s else f"{f.dropped_s:.2f}"
        L.append(f"| {f.program} | {f.kind} | {f.rate} | {f.sent_kib} | "
                 f"{f.rss_start_kib / 1024:.1f} | {f.rss_peak_kib / 1024:.1f} | "
                 f"{growth_mib(f):.1f} | {dropped} | {f.said.replace('|', '/') or '—'} |")
    return L


def target(results):
    worst = max((growth_mib(f) for f in results), default=float("nan"))
    ok = worst <= GOAL_MIB
    return (f"| RSS growth under a {FLOOD_S:.0f} s flood of Telnet requests or data ≤ "
            f"{GOAL_MIB:.0f} MiB "
            f"| {worst:.1f} MiB at most | {'**met**' if ok else '**not met**'} |")


def replace_section(path, results):
    """Puts the section into an existing results.md in place of its old one
    (before the targets), and its row into the targets."""
    with open(path) as f:
        text = f.read().split("\n")
    out, skipping = [], False
    for line in text:
        if line == HEADING:
            skipping = True
            continue
        if skipping and line.startswith("## "):
            skipping = False
        if skipping or line.startswith("| RSS growth under a"):
            continue
        out.append(line)
    at = out.index("## Targets") if "## Targets" in out else len(out)
    out[at:at] = render(results) + [""]
    targets = out.index("## Targets") if "## Targets" in out else len(out)
    rows = [i for i, l in enumerate(out) if l == "|---|---|---|" and i > targets]
    if rows:
        out.insert(rows[0] + 1, target(results))
    with open(path, "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--lcdrx", required=True)
    ap.add_argument("--sim", required=True)
    ap.add_argument("--lamps", required=True, help="the folder of green.bmp and red.bmp")
    ap.add_argument("--out", required=True, help="a results.md to put the section into")
    ap.add_argument("--work", default=tempfile.gettempdir())
    a = ap.parse_args()
    os.makedirs(a.work, exist_ok=True)
    found = measure(a.lcdrx, a.sim, a.lamps, a.work)
    print("\n".join(render(found) + ["", target(found)]))
    replace_section(a.out, found)
