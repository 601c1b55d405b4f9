#!/usr/bin/env python3
"""The measuring half of bench/run: start-up, memory, send latency, idle cost
and a long send of lcdrx against a bare Qt window, CuteCom and GtkTerm.

bench/run sets up the packages, the builds and the X server, then runs this
with DISPLAY set. Programs are run interleaved, one at a time, each through
the same launcher: a private mount namespace of its own (a private serial lock
directory) and tools/lcdrx-ports with COM1 on a fresh pseudo-terminal.
"""
import argparse
import datetime
import os
import platform
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ap = argparse.ArgumentParser()
ap.add_argument("--repo", required=True)
ap.add_argument("--work", required=True)
ap.add_argument("--xhelper", required=True)
ap.add_argument("--bare", required=True)
ap.add_argument("--plain", required=True, help="lcdrx's window written directly with Qt")
ap.add_argument("--out", required=True)
ap.add_argument("--lcdrx", required=True, help="the program, green.bmp and red.bmp beside it")
ap.add_argument("--ports", default="", help="unused: lcdrx takes --com1")
ap.add_argument("--quick", action="store_true")
ap.add_argument("--xvfb", default="")
ap.add_argument("--only", default="startup,sessions,long",
                help="comma-separated parts to run: startup, sessions, long")
args = ap.parse_args()

REPO = args.repo
LCDRX = args.lcdrx
BUILD = os.path.dirname(LCDRX)       # its working directory: the lamp pictures are there
PORTS = args.ports
XH = args.xhelper
QUICK = args.quick

START_RUNS = 5 if QUICK else 15      # start-up runs per program, after one warm-up
SESSION_ROUNDS = 1 if QUICK else 3   # sessions (idle, 1000 sends) per program
LONG_ROUNDS = 1 if QUICK else 3      # long sends per program
SENDS = 1000
LAT_SENDS = 200
IDLE_S = 10.0
TEXT = "ahoj lcd 0123"               # 13 characters, typed through XTest
LONG_BYTES = 64 * 1024
LINE_RATE = 960.0                    # bytes/s at 9600 baud, 8N1

LOGDIR = os.path.join(args.work, "logs")
os.makedirs(LOGDIR, exist_ok=True)
LOG = os.path.join(LOGDIR, "programs.log")   # what the programs print, this run only
open(LOG, "w").close()


def say(*words):
    print(*words, file=sys.stderr, flush=True)


# ---- the programs ----

class Prog:
    def __init__(self, key, label, title, cmd, cwd, wired=True, input_at=None,
                 open_at=None, after=None, long_expect=None, preload=None, direct=False):
        self.key, self.label, self.title, self.cmd, self.cwd = key, label, title, cmd, cwd
        self.wired = wired            # through tools/lcdrx-ports with COM1 on a pty
        self.input_at = input_at      # window-relative click that focuses its input
        self.open_at = open_at        # window-relative click that opens its port
        self.after = after            # bytes at the far end per send, after Enter
        self.long_expect = long_expect
        self.preload = preload        # an LD_PRELOAD library for the program
        self.direct = direct          # COM1 on the pty through xhelper's own namespace


def have(cmd):
    return shutil.which(cmd) is not None


PROGS = {
    "bare": Prog("bare", "bare Qt 6 window", "bench-bare-qt", [args.bare], args.work,
                 wired=False),
    "plain": Prog("plain", "the same window in plain Qt", "(plain Qt)", [args.plain], args.work,
                  wired=False),
    # Edit1: client (16,24) 225x21 below a 20 px menu bar.
    "lcdrx": Prog("lcdrx", "lcdrx", "LCDRX50714", [LCDRX], BUILD, input_at=(100, 54),
                  after=len(TEXT), long_expect=LONG_BYTES),
    # CuteCom 0.51 at its default layout: "Open" top left, "Input:" field; LF ends a line.
    "cutecom": Prog("cutecom", "CuteCom", "CuteCom - ", ["cutecom"], args.work,
                    input_at=(137, 243), open_at=(50, 43), after=len(TEXT) + 1,
                    long_expect=LONG_BYTES + 1,
                    preload=os.path.join(args.work, "ptyshim.so")),
    # GtkTerm 1.2.1 looks its device up in udev (/sys/dev/char/MAJOR:MINOR), where a
    # pseudo-terminal has no entry, and then leaves the port closed ("No open port"):
    # only its start-up and memory are measured.
    "gtkterm": Prog("gtkterm", "GtkTerm", "GTKTerm", ["gtkterm"], args.work),
}
if not have("cutecom"):
    del PROGS["cutecom"]
if not have("gtkterm"):
    del PROGS["gtkterm"]

IS_ROOT = os.geteuid() == 0


# Without tools/lcdrx-ports: COM1 on the pty through xhelper's own mount
# namespace (no shell, root only); and lcdrx on the machine's own /dev/ttyS0.
PLAIN = {
    "lcdrx_direct": Prog("lcdrx_direct", "lcdrx", "LCDRX50714", [LCDRX], BUILD, direct=True),
    "bare_direct": Prog("bare_direct", "bare Qt 6 window", "bench-bare-qt", [args.bare],
                        args.work, direct=True),
    "lcdrx_plain": Prog("lcdrx_plain", "lcdrx, COM1 = the machine's /dev/ttyS0", "RX50714",
                        [LCDRX], BUILD, wired=False),
}



def launcher(prog, pty_name, lockdir):
    """The command line: the program itself; lcdrx is told its COM1 is the pty."""
    if prog.cmd and prog.cmd[0] == LCDRX:
        return prog.cmd + ["--com1", pty_name]
    return list(prog.cmd)


# GtkTerm's own default configuration, at 9600 baud.
GTKTERMRC = """[default]
port\t= /dev/ttyS0
speed\t= 9600
bits\t= 8
stopbits\t= 1
parity\t= none
flow\t= none
wait_delay\t= 0
wait_char\t= -1
rs485_rts_time_before_tx\t= 30
rs485_rts_time_after_tx\t= 30
echo\t= False
crlfauto\t= False
timestamp\t= False
font\t= "Monospace 12"
term_block_cursor\t= True
term_rows\t= 80
term_columns\t= 25
term_scrollback\t= 10000
term_visual_bell\t= True
term_foreground_red\t= 0.660000
term_foreground_blue\t= 0.660000
term_foreground_green\t= 0.660000
term_foreground_alpha\t= 1.000000
term_background_red\t= 0.000000
term_background_blue\t= 0.000000
term_background_green\t= 0.000000
term_background_alpha\t= 1.000000
"""


def fresh_env(home):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("DBUS_", "XDG_", "QT_", "GTK_", "WAYLAND"))}
    runtime = os.path.join(home, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    os.makedirs(os.path.join(home, ".config", "CuteCom"), exist_ok=True)
    with open(os.path.join(home, ".config", ".gtktermrc"), "w") as f:
        f.write(GTKTERMRC)
    with open(os.path.join(home, ".config", "CuteCom", "CuteCom5.conf"), "w") as f:
        f.write("[sessions]\n1\\BaudRate=9600\n1\\DataBits=8\n1\\Device=/dev/ttyS0\n"
                "1\\FlowControl=0\n1\\Parity=0\n1\\StopBits=1\n1\\name=Default\nsize=1\n")
    env.update(HOME=home, XDG_RUNTIME_DIR=runtime, NO_AT_BRIDGE="1", QT_QPA_PLATFORM="xcb",
               LANG="C.UTF-8", LC_ALL="C.UTF-8")
    return env


class Running:
    """One program started through xhelper, its window painted."""

    def __init__(self, prog, start_timeout_ms=30000):
        self.prog = prog
        self.tmp = tempfile.mkdtemp(prefix="run-", dir=args.work)
        self.master, self.slave = os.openpty()
        self.pty_name = os.ttyname(self.slave)
        lockdir = os.path.join(self.tmp, "lock")
        os.makedirs(lockdir)
        env = fresh_env(os.path.join(self.tmp, "home"))
        if prog.preload:
            env["LD_PRELOAD"] = prog.preload
        if prog.direct:
            cmd = [XH, "start", prog.title, str(start_timeout_ms), LOG, "--ns", self.pty_name,
                   lockdir, "--"] + prog.cmd
        else:
            cmd = [XH, "start", prog.title, str(start_timeout_ms), LOG, "--"] + \
                launcher(prog, self.pty_name, lockdir)
        with open(LOG, "a") as f:
            f.write(f"\n== {prog.key} {time.strftime('%H:%M:%S')}\n")
        self.helper = subprocess.Popen(cmd, cwd=prog.cwd, env=env, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, text=True)
        line = self.helper.stdout.readline().strip()
        fields = dict(kv.split("=", 1) for kv in line.split(" ", 5) if "=" in kv)
        self.pid = int(fields.get("pid", "0"))
        if "fail" in fields or "paint_ms" not in fields:
            self.stop()
            raise RuntimeError(f"{prog.label} did not show its window ({line or 'no answer'});"
                               f" see {LOG}")
        self.map_ms = float(fields["map_ms"])
        self.paint_ms = float(fields["paint_ms"])
        self.cpu_ms = float(fields["cpu_ms"])
        self.win = fields["win"]
        self.name = fields.get("name", "")

    def stop(self):
        try:
            self.helper.stdin.close()
        except OSError:
            pass
        self.helper.wait(timeout=10)
        os.close(self.master)
        os.close(self.slave)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def xh(self, *words, timeout=600, fds=()):
        r = subprocess.run([XH] + [str(w) for w in words], capture_output=True, text=True,
                           timeout=timeout, pass_fds=fds)
        if r.returncode != 0:
            raise RuntimeError(f"xhelper {words[0]} failed for {self.prog.label}:"
                               f" {r.stdout[-300:]} {r.stderr[-300:]}")
        return r.stdout

    def click(self, at):
        self.xh("click", self.win, at[0], at[1])

    def open_port(self):
        """Clicks the program's Open button and dismisses the box that may follow
        (CuteCom reports that a pty has no modem lines)."""
        self.click(self.prog.open_at)
        time.sleep(0.5)
        box = self.xh("dismiss", self.win).strip()
        if box != "none":
            time.sleep(0.2)

    def quiet(self, quiet_ms=100, max_ms=5000):
        self.xh("quiet", self.pid, quiet_ms, max_ms)

    def online(self):
        """Whether the program holds the pseudo-terminal (COM1) open."""
        fd_dir = f"/proc/{self.pid}/fd"
        for fd in os.listdir(fd_dir):
            try:
                target = os.readlink(os.path.join(fd_dir, fd))
            except OSError:
                continue
            if target in (self.pty_name, "/dev/ttyS0"):
                return True
        return False

    def comm(self):
        with open(f"/proc/{self.pid}/comm") as f:
            return f.read().strip()


# ---- /proc ----

def vm_hwm_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise RuntimeError("no VmHWM")


def cpu_sample(pid):
    """(utime+stime in clock ticks, schedstat ns of all threads, context switches)."""
    with open(f"/proc/{pid}/stat") as f:
        rest = f.read().rsplit(")", 1)[1].split()
    ticks = int(rest[11]) + int(rest[12])   # fields 14 and 15: utime, stime
    ns = switches = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                ns += int(f.read().split()[0])
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
        except OSError:
            pass
    return ticks, ns, switches


HZ = os.sysconf("SC_CLK_TCK")


# ---- statistics ----

def median(xs):
    return statistics.median(xs) if xs else float("nan")


def p95(xs):
    if len(xs) < 2:
        return xs[0] if xs else float("nan")
    return statistics.quantiles(xs, n=20, method="inclusive")[18]


def ratio(a, b):
    return a / b if b else float("nan")


# ---- measurements ----

results = {k: {"start": [], "cpu": [], "instructions": [], "map": [], "hwm_start": [], "hwm_sends": [], "lat_first": [],
               "lat_last": [],
               "cpu_send_first": [], "cpu_send_last": [], "sends_wall": [], "long": [], "paced": [],
               "notes": []} for k in list(PROGS) + list(PLAIN) + ["wrapper"]}


def rotate(keys, i):
    i %= len(keys)
    return keys[i:] + keys[:i]


def measure_wrapper():
    """The launcher alone: namespace, lock directory, lcdrx-ports, then /bin/true."""
    tmp = tempfile.mkdtemp(prefix="wrap-", dir=args.work)
    lockdir = os.path.join(tmp, "lock")
    os.makedirs(lockdir)
    master, slave = os.openpty()
    prog = Prog("true", "true", "", ["true"], tmp)
    cmd = launcher(prog, os.ttyname(slave), lockdir)
    t0 = time.monotonic()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    took = (time.monotonic() - t0) * 1000
    os.close(master)
    os.close(slave)
    shutil.rmtree(tmp, ignore_errors=True)
    return took


def ttys0_usable():
    try:
        fd = os.open("/dev/ttyS0", os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        os.close(fd)
        return True
    except OSError:
        return False


def process_state(pid):
    """R, S, Z ... from /proc/PID/stat; "" once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return ""


def count_instructions(key, runs=2):
    """Instructions from exec until the window is painted, under callgrind: the
    repeatable view of start-up, which other load on the machine cannot blur."""
    if not have("valgrind"):
        return
    prog = PLAIN[key]
    for _ in range(runs):
        out = os.path.join(args.work, "callgrind.%p")
        counted = Prog(key, prog.label, prog.title,
                       ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + prog.cmd,
                       prog.cwd, direct=True)
        r = Running(counted, start_timeout_ms=120000)
        try:
            os.kill(r.pid, signal.SIGINT)            # callgrind writes its counts on the way out
            deadline = time.monotonic() + 30
            path = out.replace("%p", str(r.pid))
            while time.monotonic() < deadline and process_state(r.pid) not in ("Z", "X", ""):
                time.sleep(0.1)
        finally:
            r.stop()
        total = None
        try:
            with open(path) as f:
                for line in f:
                    if line.startswith("totals:"):
                        total = int(line.split()[1])
        except OSError:
            pass
        for leftover in os.listdir(args.work):
            if leftover.startswith("callgrind."):
                os.remove(os.path.join(args.work, leftover))
        if total:
            results[key]["instructions"].append(total)


def startup_rounds():
    keys = list(PROGS)
    plain = ttys0_usable()
    if not plain:
        results["lcdrx_plain"]["notes"].append("/dev/ttyS0 cannot be opened here")
    direct = ["lcdrx_direct", "bare_direct"] if IS_ROOT and os.path.exists("/dev/ttyS0") else []
    order = keys + direct + (["lcdrx_plain"] if plain else []) + ["wrapper"]
    say(f"start-up: {START_RUNS} runs each of {', '.join(order)}, interleaved")
    for run in range(START_RUNS + 1):          # run 0 warms caches and is not counted
        for key in rotate(order, run):
            if key == "wrapper":
                took = measure_wrapper()
                if run:
                    results[key]["start"].append(took)
                continue
            prog = PLAIN[key] if key in PLAIN else PROGS[key]
            r = Running(prog)
            try:
                time.sleep(0.5)
                hwm = vm_hwm_kib(r.pid)
                if key == "lcdrx_plain" and "LCDRX50714" not in r.name:
                    results[key]["notes"].append(f"first window: {r.name}")
                if run:
                    results[key]["start"].append(r.paint_ms)
                    results[key]["cpu"].append(r.cpu_ms)
                    results[key]["map"].append(r.map_ms)
                    results[key]["hwm_start"].append(hwm)
                if r.comm() not in ("lcdrx", "bare_qt", "plain_qt", "cutecom", "gtkterm"):
                    results[key]["notes"].append(f"measured process is {r.comm()}")
            finally:
                r.stop()
        say(f"  run {run}/{START_RUNS} done")
    if direct:
        say("start-up under callgrind: lcdrx and the bare window")
        for key in direct:
            count_instructions(key)


def idle(r, res, tag):
    """IDLE_S with nothing happening: CPU and wake-ups, kept under tag."""
    r.quiet(200, 5000)
    a = cpu_sample(r.pid)
    t0 = time.monotonic()
    time.sleep(IDLE_S)
    b = cpu_sample(r.pid)
    span = time.monotonic() - t0
    res.setdefault(tag, []).append({"ticks": b[0] - a[0], "ns": b[1] - a[1],
                                    "switches": b[2] - a[2], "span": span})


def rss_kib(pid):
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key = line.split(":")[0]
            if key in ("VmHWM", "RssAnon", "RssFile"):
                out[key] = int(line.split()[1])
    return out


def session(key):
    prog = PROGS[key]
    res = results[key]
    r = Running(prog)
    try:
        time.sleep(2.0)
        res.setdefault("rss_start", []).append(rss_kib(r.pid))
        if prog.open_at:
            r.open_port()
        if prog.wired and key != "bare" and not r.online():
            raise RuntimeError(f"{prog.label} did not open COM1 (the pty)")
        # Online, nothing focused that blinks; then with the input focused.
        idle(r, res, "idle_plain")
        if prog.input_at is None:
            return
        r.click(prog.input_at)
        idle(r, res, "idle_focus")
        t0 = time.monotonic()
        out = r.xh("sends", r.win, r.master, r.pid, SENDS, TEXT, prog.after, fds=(r.master,))
        res["sends_wall"].append(time.monotonic() - t0)
        rows = [line.split() for line in out.splitlines()]
        lat = [float(x[1]) / 1000 for x in rows]           # ms
        cpu = [int(x[2]) for x in rows]
        res["lat_first"] += lat[:LAT_SENDS]
        res["lat_last"] += lat[-LAT_SENDS:]
        # CPU per send over sends 2..101 and the last 100.
        res["cpu_send_first"].append((cpu[100] - cpu[0]) / 100 / 1e6)
        res["cpu_send_last"].append((cpu[-1] - cpu[-101]) / 100 / 1e6)
        r.quiet(200, 10000)
        res["hwm_sends"].append(vm_hwm_kib(r.pid))
        res.setdefault("rss_sends", []).append(rss_kib(r.pid))
    finally:
        r.stop()


def session_rounds():
    keys = [k for k in PROGS if k == "bare" or PROGS[k].after is not None]
    say(f"sessions: {SESSION_ROUNDS} rounds of {', '.join(keys)}"
        f" ({IDLE_S:.0f} s idle, {SENDS} sends)")
    for rnd in range(SESSION_ROUNDS):
        for key in rotate(keys, rnd):
            t = time.monotonic()
            session(key)
            say(f"  round {rnd + 1}: {key} {time.monotonic() - t:.0f} s")


def long_send(key, rate=0):
    prog = PROGS[key]
    r = Running(prog)
    text_file = os.path.join(r.tmp, "long.txt")
    words = "ahoj displeji tady lcdrx posila dlouhy text ".encode()
    with open(text_file, "wb") as f:
        f.write((words * (LONG_BYTES // len(words) + 1))[:LONG_BYTES])
    try:
        time.sleep(1.0)
        if prog.open_at:
            r.open_port()
        r.click(prog.input_at)
        r.quiet(100, 5000)
        clip = subprocess.Popen(["xclip", "-quiet", "-loops", "1", "-selection", "clipboard",
                                 "-i", text_file], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        time.sleep(0.3)
        t0 = time.monotonic()
        r.xh("key", r.win, "ctrl+v")
        try:
            clip.wait(timeout=20)
        except subprocess.TimeoutExpired:
            clip.kill()
            raise RuntimeError(f"{prog.label} did not take the clipboard")
        r.quiet(300, 20000)
        paste_ms = (time.monotonic() - t0) * 1000 - 300
        # What the long line costs while it merely sits in the input.
        a = cpu_sample(r.pid)
        time.sleep(2.0)
        holding = (cpu_sample(r.pid)[1] - a[1]) / 1e9 / 2.0 * 100
        out = r.xh("longsend", r.win, r.master, r.pid, prog.long_expect,
                   90000 if rate else 30000, rate, fds=(r.master,))
        f = dict(kv.split("=") for kv in out.split())
        results[key]["paced" if rate else "long"].append({"paste_ms": paste_ms, "first_ms": float(f["first_ms"]),
                                     "last_ms": float(f["last_ms"]), "bytes": int(f["bytes"]),
                                     "busy_ms": float(f["busy_ms"]), "holding": holding})
    finally:
        r.stop()


def long_rounds():
    keys = [k for k in PROGS if PROGS[k].long_expect and have("xclip")]
    say(f"long send: {LONG_ROUNDS} rounds of {', '.join(keys)} ({LONG_BYTES} bytes)")
    for rnd in range(LONG_ROUNDS):
        for key in rotate(keys, rnd):
            long_send(key)
    if not QUICK:
        say("long send, the far end drained at 960 bytes/s like a 9600-baud line: once each")
        for key in keys:
            long_send(key, LINE_RATE)


# ---- the report ----

def machine():
    def first(path, key):
        try:
            with open(path) as f:
                for line in f:
                    if line.startswith(key):
                        return line.split(":", 1)[1].strip()
        except OSError:
            pass
        return "?"

    def version(pkg):
        r = subprocess.run(["dpkg-query", "-W", "-f=${Version}", pkg], capture_output=True,
                           text=True)
        return r.stdout.strip() or "not installed"

    mem = first("/proc/meminfo", "MemTotal")
    build_time = time.strftime("%Y-%m-%d %H:%M", time.localtime(os.stat(LCDRX).st_mtime))
    commit = subprocess.run(["git", "-C", REPO, "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip() or "?"
    return [
        ("date", datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z")),
        ("CPU", first("/proc/cpuinfo", "model name")),
        ("cores", str(os.cpu_count()) + ("" if len(os.sched_getaffinity(0)) == os.cpu_count()
                                          else f" ({len(os.sched_getaffinity(0))} given to this run)")),
        ("memory", f"{int(mem.split()[0]) / 1048576:.1f} GiB" if mem != "?" else "?"),
        ("kernel", platform.release()),
        ("Qt", version("libqt6core6") + " (lcdrx, bare window); CuteCom uses Qt "
         + version("libqt5core5a")),
        ("CuteCom", version("cutecom")),
        ("GtkTerm", version("gtkterm") + ", GTK " + version("libgtk-3-0")),
        ("X server", "Xvfb " + version("xvfb") + " " + args.xvfb),
        ("lcdrx", f"build/lcdrx as of {build_time} (HEAD {commit}), copied for the run"),
        ("mode", "quick" if QUICK else "full"),
    ]


def fmt(x, digits=1):
    if x != x:
        return "–"
    return f"{x:.{digits}f}"


def verdict(ok, *measured):
    if any(x != x for x in measured):
        return "not measured"
    return "**met**" if ok else "**not met**"


def near(limit, *xs):
    """A note for a figure within 3 % of its limit: run-to-run noise can flip it."""
    if any(x == x and abs(x / limit - 1) < 0.03 for x in xs):
        return " (at the limit: within run-to-run noise)"
    return ""


def lo(xs):
    return min(xs) if xs else float("nan")


def hi(xs):
    return max(xs) if xs else float("nan")


def report():
    L = []
    R = results
    keys = [k for k in ["lcdrx", "bare", "cutecom", "gtkterm"] if k in PROGS]
    med = {k: median(R[k]["start"]) for k in keys}
    L.append("# lcdrx benchmark\n")
    L.append("Made by `bench/run`" + (" --quick" if QUICK else "") + ".\n")
    L.append("| machine | |\n|---|---|")
    for k, v in machine():
        L.append(f"| {k} | {v} |")
    L.append("")

    L.append("## Start-up\n")
    L.append(f"From exec to the main window mapped and painted; median of {START_RUNS} runs "
             "each (after one warm-up run), programs interleaved. CPU: the program's own CPU "
             "time (all threads) when its window was painted.\n")
    L.append("| launched | program | painted, median ms | min | max | mapped, median ms | "
             "CPU to paint, ms | lcdrx ÷ this |")
    L.append("|---|---|---|---|---|---|---|---|")

    def start_row(how, k, label, versus):
        xs = R[k]["start"]
        if not xs:
            return
        rel = fmt(ratio(median(R[versus]["start"]), median(xs)), 2) if k != versus else "1"
        L.append(f"| {how} | {label} | {fmt(median(xs))} | {fmt(lo(xs))} | {fmt(hi(xs))} | "
                 f"{fmt(median(R[k]['map']))} | {fmt(median(R[k]['cpu']))} | {rel} |")

    via = "tools/lcdrx-ports"
    for k in keys:
        start_row(via, k, PROGS[k].label, "lcdrx")
    w = R["wrapper"]["start"]
    L.append(f"| {via} | *the launcher alone, running `true`* | {fmt(median(w))} | "
             f"{fmt(lo(w))} | {fmt(hi(w))} | – | – | – |")
    start_row("own namespace, no shell", "lcdrx_direct", "lcdrx", "lcdrx_direct")
    start_row("own namespace, no shell", "bare_direct", "bare Qt 6 window", "lcdrx_direct")
    start_row("directly", "lcdrx_plain", PLAIN["lcdrx_plain"].label, "lcdrx_plain")
    ia, ib = R["lcdrx_direct"]["instructions"], R["bare_direct"]["instructions"]
    if ia and ib:
        L.append(f"\nInstructions from exec to the first paint, counted by callgrind (started "
                 f"in the own namespace; min of {len(ia)}): lcdrx {min(ia) / 1e6:.1f} M, bare "
                 f"window {min(ib) / 1e6:.1f} M: lcdrx ÷ bare = {min(ia) / min(ib):.2f}.")
    for note in sorted(set(R["lcdrx_plain"]["notes"])):
        L.append(f"\nlcdrx plain start: {note}.")
    L.append("")

    L.append("## Memory\n")
    L.append("Peak resident set (VmHWM in /proc/PID/status): 0.5 s after the window is painted "
             f"(median of the {START_RUNS} start-up runs), and after {SENDS} sends "
             f"(median of {SESSION_ROUNDS} session(s); a send is typing the 13-character line "
             "and Enter). The resident set split into anonymous memory (RssAnon: heap, "
             "stacks) and file pages (RssFile: code and fonts), 2 s after start-up and after "
             "the sends, shows what grew.\n")
    L.append(f"| program | after start-up, MiB | after {SENDS} sends, MiB | "
             "lcdrx ÷ this (start-up) | RssAnon start → sends, MiB | RssFile start → sends, MiB |")
    L.append("|---|---|---|---|---|---|")
    hwm = {k: median(R[k]["hwm_start"]) / 1024 for k in keys}
    hws = {k: median(R[k]["hwm_sends"]) / 1024 for k in keys}

    def rss(k, when, field):
        xs = [x[field] / 1024 for x in R[k].get(when, [])]
        return fmt(median(xs), 2) if xs else "–"

    for k in keys:
        after = fmt(hws[k]) if R[k]["hwm_sends"] else "no sends"
        r1 = fmt(ratio(hwm["lcdrx"], hwm[k]), 2)
        L.append(f"| {PROGS[k].label} | {fmt(hwm[k])} | {after} | {r1} | "
                 f"{rss(k, 'rss_start', 'RssAnon')} → {rss(k, 'rss_sends', 'RssAnon')} | "
                 f"{rss(k, 'rss_start', 'RssFile')} → {rss(k, 'rss_sends', 'RssFile')} |")
    L.append("")

    L.append("## Send latency\n")
    L.append("From the Enter key event (XTestFakeKeyEvent, the line typed and the program "
             "idle before it) to the first byte readable at the pseudo-terminal's far end. "
             f"Sends 1–{LAT_SENDS} and {SENDS - LAT_SENDS + 1}–{SENDS} of each session, "
             f"pooled over {SESSION_ROUNDS} session(s). CPU per send: the program's CPU "
             "time (all threads) per send over sends 2–101 and the last 100.\n")
    L.append(f"| program | median ms (1–{LAT_SENDS}) | p95 ms | max ms | "
             f"median ms ({SENDS - LAT_SENDS + 1}–{SENDS}) | p95 ms | CPU/send early, ms | "
             "CPU/send late, ms | 1000 sends, s |")
    L.append("|---|---|---|---|---|---|---|---|---|")
    for k in keys:
        if not R[k]["lat_first"]:
            continue
        a, b = R[k]["lat_first"], R[k]["lat_last"]
        L.append(f"| {PROGS[k].label} | {fmt(median(a), 2)} | {fmt(p95(a), 2)} | "
                 f"{fmt(max(a), 2)} | {fmt(median(b), 2)} | {fmt(p95(b), 2)} | "
                 f"{fmt(median(R[k]['cpu_send_first']), 2)} | "
                 f"{fmt(median(R[k]['cpu_send_last']), 2)} | {fmt(median(R[k]['sends_wall']))} |")
    L.append("")

    L.append("## Idle cost\n")
    L.append(f"CPU time used in {IDLE_S:.0f} s with the port open and nothing happening, as a "
             "share of one core, twice per session: first with nothing focused that blinks, "
             "then with the text cursor blinking in the focused input (after the click that "
             "sends start from). From utime+stime in /proc/PID/stat (10 ms ticks, so summed "
             f"over the {SESSION_ROUNDS} session(s)) and from the threads' schedstat run time "
             "(ns, median); wake-ups: the threads' context switches per second.\n")
    L.append("| program | state | CPU %, stat ticks | CPU %, schedstat | wake-ups / s |")
    L.append("|---|---|---|---|---|")

    def idle_row(k, tag):
        runs = R[k].get(tag, [])
        if not runs:
            return None
        span = sum(x["span"] for x in runs)
        ticks = sum(x["ticks"] for x in runs) / HZ / span * 100
        ns = median([x["ns"] / 1e9 / x["span"] * 100 for x in runs])
        wakes = median([x["switches"] / x["span"] for x in runs])
        return ticks, ns, wakes

    idles = {}
    for k in keys:
        for tag, state in (("idle_plain", "port open, no cursor"),
                           ("idle_focus", "input focused, cursor blinking")):
            row = idle_row(k, tag)
            if row:
                idles[(k, tag)] = row
                L.append(f"| {PROGS[k].label} | {state} | {fmt(row[0], 3)} | "
                         f"{fmt(row[1], 3)} | {fmt(row[2])} |")
    L.append("")

    L.append("## Long send\n")
    L.append(f"{LONG_BYTES} bytes of text pasted into the input (xclip, ctrl+v through "
             "XTest), then Enter; wall time from Enter to the last byte at the pty's far end, "
             "which a reader empties as fast as it can. Busy after Enter: from Enter until the "
             "start of the first 200 ms in which the program used under 5 % of a core (30 s "
             "at most); paste: from ctrl+v until the same; CPU while the line sits: the 2 s "
             "after the paste, before Enter. At 9600 baud the line "
             f"itself needs {LONG_BYTES / LINE_RATE:.1f} s for {LONG_BYTES} bytes.\n")
    L.append("| program | bytes out | first byte, ms | last byte, ms | the line's own time at "
             "9600 Bd, s | wall ÷ line time "
             "| busy after Enter, ms | paste, ms | CPU % while the line sits in the input |")
    L.append("|---|---|---|---|---|---|---|---|---|")
    for k in keys:
        runs = R[k]["long"]
        if not runs:
            continue
        last = median([x["last_ms"] for x in runs])
        L.append(f"| {PROGS[k].label} | {'/'.join(str(x['bytes']) for x in runs)} | "
                 f"{fmt(median([x['first_ms'] for x in runs]))} | {fmt(last)} | "
                 f"{fmt(median([x['bytes'] for x in runs]) / LINE_RATE)} | "
                 f"{ratio(last / 1000, median([x['bytes'] for x in runs]) / LINE_RATE):.1e} | "
                 f"{fmt(median([x['busy_ms'] for x in runs]))} | "
                 f"{fmt(median([x['paste_ms'] for x in runs]))} | "
                 f"{fmt(median([x['holding'] for x in runs]), 2)} |")
    L.append("")

    paced = [k for k in keys if R[k]["paced"]]
    if paced:
        L.append(f"The same send with the far end read at {LINE_RATE:.0f} bytes/s, as a "
                 "9600-baud UART drains the line (the pty buffers about 20 KiB meanwhile); "
                 "once per program. The reading stops when the program sent all, or nothing "
                 "came for 3 s.\n")
        L.append("| program | bytes at the far end | of | last byte, s | what happened |")
        L.append("|---|---|---|---|---|")
        for k in paced:
            x = R[k]["paced"][0]
            want = PROGS[k].long_expect if k != "cutecom" else 32768
            what = "all of it, at the line's pace" if x["bytes"] >= want else \
                "the rest was discarded: the send was cut off"
            L.append(f"| {PROGS[k].label} | {x['bytes']} | {want} | "
                     f"{fmt(x['last_ms'] / 1000)} | {what} |")
        L.append("")

    L.append("## Targets\n")
    L.append("| target | measured | |")
    L.append("|---|---|---|")
    if "bare" in med:
        x = ratio(med["lcdrx"], med["bare"])
        y = ratio(median(R["lcdrx_direct"]["start"]), median(R["bare_direct"]["start"]))
        judged = y if y == y else x
        ia, ib = R["lcdrx_direct"]["instructions"], R["bare_direct"]["instructions"]
        counted = f", {min(ia) / min(ib):.2f} × in instructions" if ia and ib else ""
        L.append(f"| start-up ≤ 1.2 × bare Qt window | {fmt(y, 2)} × in its own namespace "
                 f"(judged), {fmt(x, 2)} × through tools/lcdrx-ports (whose "
                 f"{fmt(median(R['wrapper']['start']), 0)} ms dilute the ratio){counted} | "
                 f"{verdict(judged <= 1.2, judged)}{near(1.2, judged)}"
                 + (f"; in instructions {verdict(min(ia) / min(ib) <= 1.2)}" if ia and ib else "")
                 + " |")
    if "cutecom" in med:
        x = ratio(med["lcdrx"], med["cutecom"])
        L.append(f"| start-up ≤ 0.6 × CuteCom | {fmt(x, 2)} × (both through tools/lcdrx-ports) | "
                 f"{verdict(x <= 0.6, x)}{near(0.6, x)} |")
    if "bare" in hwm:
        x = ratio(hwm["lcdrx"], hwm["bare"])
        y = ratio(hws["lcdrx"], hwm["bare"])
        L.append(f"| memory ≤ 1.2 × bare Qt window | {fmt(x, 3)} × after start-up, "
                 f"{fmt(y, 3)} × after {SENDS} sends (against the bare window's start-up) | "
                 f"{verdict(x <= 1.2 and y <= 1.2, x, y)}{near(1.2, x, y)} |")
    if "cutecom" in hwm:
        x = ratio(hwm["lcdrx"], hwm["cutecom"])
        y = ratio(hws["lcdrx"], hws["cutecom"])
        L.append(f"| memory ≤ 0.5 × CuteCom | {fmt(x, 2)} × after start-up, {fmt(y, 2)} × "
                 f"after {SENDS} sends | {verdict(x <= 0.5 and y <= 0.5, x, y)}{near(0.5, x, y)} |")
    lat = median(R["lcdrx"]["lat_first"])
    L.append(f"| send latency median < 5 ms | {fmt(lat, 2)} ms | {verdict(lat < 5, lat)} |")
    for tag, state in (("idle_plain", "no cursor"), ("idle_focus", "cursor blinking")):
        ticks, ns, _ = idles.get(("lcdrx", tag), (float("nan"),) * 3)
        L.append(f"| idle CPU < 0.2 % of one core ({state}) | {fmt(ns, 3)} % by schedstat "
                 f"(judged), {fmt(ticks, 3)} % by stat ticks | {verdict(ns < 0.2, ns)} |")
    L.append("")

    L.append("## How it is measured\n")
    L.append(
        "- Every program runs alone, one after another, in an order that rotates each round, "
        "under the script's own Xvfb (1280x1024x24, black root, no window manager). Each gets "
        "a fresh HOME and XDG_RUNTIME_DIR, no session bus, NO_AT_BRIDGE=1, and the same "
        "launcher: a private mount namespace with its own /run/lock (serial lock files), "
        "then `tools/lcdrx-ports COM1=<pty> --`, which execs the program in the same "
        "process. The bare window and CuteCom go through it too, so the launcher's cost "
        "(the row 'the launcher alone') is in each of those start-up figures. GtkTerm and CuteCom are set to "
        "/dev/ttyS0 at 9600 8N1, which the launcher points at the pty. The start-up target "
        "is judged on lcdrx and the bare window started the thin way: xhelper's child "
        "makes the same private mount namespace itself (unshare, bind mounts) and execs the "
        "program, so no shell's start-up is in the figure.\n"
        "- Painted: xhelper forks and execs the program after it has asked the X server "
        "for every top-level map. Once a window whose title matches is mapped, it creates "
        "an XDamage object on it and, at each damage report (and every 5 ms in any case), "
        "takes an XGetImage of the whole window. The window counts as painted at the "
        "first picture whose pixels are not all one colour: the root is black and an "
        "unpainted window shows only its uniform background, so any second colour is the "
        "program's own first frame. Qt and GTK put a frame up in one request, so that "
        "picture is the whole first frame. CPU to paint: the schedstat run time of the "
        "program's threads at that moment (its process, which the launchers exec into, so "
        "their shells' CPU is in the tools/lcdrx-ports rows).\n"
        "- Memory: VmHWM of the program's process (the launcher has exec'd into it).\n"
        "- Sends: xhelper types the line through XTest, waits until the program has used "
        "under 5 % of a core for 3 ms (the keys are handled), empties the pty, notes the time, sends the "
        "Enter press and polls the pty master; the first readable byte ends the interval. "
        "Then it reads the rest of the send (lcdrx: the 13 bytes; CuteCom: 13 + LF).\n"
        "- CuteCom takes the failing modem-line ioctls of a pty (TIOCMGET/TIOCMSET, which a "
        "pty lacks) for a broken device and closes the port, so it runs with a small "
        "LD_PRELOAD shim (bench/ptyshim.c) that answers just those on a terminal as a port "
        "with idle lines would; its Open button is clicked and the box it shows is "
        "dismissed. Its input line keeps at most 32767 characters, so its long send is "
        "32768 bytes.\n"
        "- GtkTerm 1.2.1 looks its device up in udev (/sys/dev/char/MAJOR:MINOR), where a "
        "pty has no entry, and leaves the port closed (\"No open port\"); so it has start-up "
        "and start-up memory figures only.\n"
        "- Idle: with the port open (CuteCom's through its Open button), the program is "
        "left alone for 10 s, then its input is clicked and it is left alone for 10 s again. "
        "The bare window has no input and no port: its figure is Qt's own floor.\n"
        "- Long send: lcdrx and CuteCom (GtkTerm has no input line and no open port). A "
        "pty is not paced by a UART: the figure is the program's own cost; the line time "
        "at 9600 Bd is given for scale.\n"
        "- The lcdrx plain start (no launcher, COM1 = the machine's /dev/ttyS0) is a note: "
        "on this machine ttyS0 is a 16550A that opens at once; where it is missing or held, "
        "lcdrx shows its port error box before its window, which this row would time.\n")
    return "\n".join(L)


def main():
    t = time.monotonic()
    parts = args.only.split(",")
    for name, part in (("startup", startup_rounds), ("sessions", session_rounds),
                       ("long", long_rounds)):
        if name in parts:
            began = time.monotonic()
            part()
            say(f"{name}: {time.monotonic() - began:.0f} s")
    text = report()
    out = args.out
    if set(parts) != {"startup", "sessions", "long"}:
        out = os.path.join(args.work, "results-partial.md")   # results.md only from a full set
    with open(out, "w") as f:
        f.write(text + "\n")
    print(text)
    say(f"done in {time.monotonic() - t:.0f} s; written to {out}")


main()
