#!/usr/bin/python3
"""The measuring half of bench/run (the method is in bench/README.md).

bench/run builds the programs and starts an X server; this drives the
windows through XTEST, sees them paint through DAMAGE (python3-xlib), reads
the far end of each program's pseudo-terminal and fills one Results record,
which is rendered once into bench/results.md.
"""
import argparse
import dataclasses
import datetime
import json
import os
import platform
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, XK, display
from Xlib.ext import damage, xtest

import flood

ap = argparse.ArgumentParser()
ap.add_argument("--lcdrx", required=True, help="the program, green.bmp and red.bmp beside it")
ap.add_argument("--plain", required=True, help="lcdrx's window written directly with Qt")
ap.add_argument("--bare", required=True, help="a bare Qt window")
ap.add_argument("--work", required=True)
ap.add_argument("--out", required=True)
ap.add_argument("--xvfb", default="")
ap.add_argument("--quick", action="store_true")
ap.add_argument("--windows", help="a folder holding lcdrx.exe, plain_qt.exe and bare_qt.exe beside "
                "the DLLs of the zip: measured under Wine too")
ap.add_argument("--windows-qt", default="?", help="the Qt they are built against, for the record")
ap.add_argument("--sim", help="lcdrx-sim, for the floods from a network peer (left out without it)")
ap.add_argument("--lamps", help="the folder of the lamp pictures, for the floods")
ap.add_argument("--script-only", action="store_true",
                help="only the script mode against the shell and pyserial, its section of --out "
                "written anew and the rest kept")
args = ap.parse_args()

START_RUNS = 5 if args.quick else 15
SENDS = 1000 if args.quick else 10000
# The fewest instructions of these runs: what the program must do, without
# the idle turns of its event loop until the script sees the frame.
CALLGRIND_RUNS = 1 if args.quick else 3
TEXT = "ahoj lcd 0123"
LONG_SIZES = [64 * 1024, 256 * 1024, 1024 * 1024]
IDLE_S = 10.0
# Window-relative places: the client area starts under a 20 px menu bar.
EDIT1 = (100, 54)
BUTTON3 = (190, 112)


def say(*words):
    print(*words, file=sys.stderr, flush=True)


# ---- the record ----

@dataclasses.dataclass
class Start:
    paint_ms: list = dataclasses.field(default_factory=list)
    cpu_ms: list = dataclasses.field(default_factory=list)
    hwm_kib: list = dataclasses.field(default_factory=list)
    instructions: list = dataclasses.field(default_factory=list)


@dataclasses.dataclass
class LongText:
    size: int
    paste_ms: float
    answer_ms: float       # Enter to the answer to the click that follows it
    bytes_out: int
    hwm_start_kib: int
    hwm_peak_kib: int


@dataclasses.dataclass
class Results:
    machine: list
    start: dict                        # program -> Start
    idle_empty: float = float("nan")   # % of a core, cursor blinking in an empty Edit1
    idle_long: float = float("nan")    # the same with a 64 KiB line in Edit1
    idle_long_plain: float = float("nan")  # the plain-Qt window's line edit, the same line
    paste_plain_ms: dict = dataclasses.field(default_factory=dict)  # size -> ms
    # size -> KiB that the plain-Qt window's VmHWM grew by with the paste
    paste_plain_growth_kib: dict = dataclasses.field(default_factory=dict)
    sends: int = 0
    cpu_first_ms: float = float("nan")  # CPU per send, sends 1-100
    cpu_last_ms: float = float("nan")   # CPU per send, the last 100
    latency_ms: list = dataclasses.field(default_factory=list)
    hwm_sends_kib: int = 0
    long: list = dataclasses.field(default_factory=list)
    wine: dict = dataclasses.field(default_factory=dict)  # program -> Start, under Wine
    floods: list = dataclasses.field(default_factory=list)  # flood.Flood
    script: dict = dataclasses.field(default_factory=dict)  # way -> [ms start to last byte]
    script_lost: dict = dataclasses.field(default_factory=dict)  # way -> runs whose text never came


# ---- /proc ----

def cpu_ns(pid):
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total


def vm_hwm_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def wait_quiet(pid, quiet_ms, max_ms):
    """Until the program used under 5 % of a core for quiet_ms."""
    deadline = time.monotonic() + max_ms / 1000
    while time.monotonic() < deadline:
        a, t = cpu_ns(pid), time.monotonic()
        time.sleep(quiet_ms / 1000)
        if (cpu_ns(pid) - a) / 1e9 < 0.05 * (time.monotonic() - t):
            return


# ---- X ----

class X11:
    def __init__(self):
        self.d = display.Display()
        self.root = self.d.screen().root
        self.d.set_error_handler(lambda *a: None)
        self.d.damage_query_version()

    def name(self, w):
        try:
            net = w.get_full_property(self.d.intern_atom("_NET_WM_NAME"), 0)
            if net and net.value:
                return net.value.decode("utf-8", "replace")
            return w.get_wm_name() or ""
        except Exception:
            return ""

    def painted(self, w):
        """Any two pixels differ: the root is black and an unpainted window
        shows its one background colour."""
        try:
            g = w.get_geometry()
            data = w.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF).data
        except Exception:
            return False
        return data.count(data[:4]) * 4 != len(data)

    def origin(self, w):
        t = w.translate_coords(self.root, 0, 0)
        return -t.x, -t.y

    def click(self, w, at):
        x, y = self.origin(w)
        xtest.fake_input(self.d, X.MotionNotify, x=x + at[0], y=y + at[1])
        xtest.fake_input(self.d, X.ButtonPress, 1)
        xtest.fake_input(self.d, X.ButtonRelease, 1)
        self.d.sync()

    def code(self, name):
        return self.d.keysym_to_keycode(XK.string_to_keysym(name))

    def key(self, name, ctrl=False):
        if ctrl:
            xtest.fake_input(self.d, X.KeyPress, self.code("Control_L"))
        xtest.fake_input(self.d, X.KeyPress, self.code(name))
        xtest.fake_input(self.d, X.KeyRelease, self.code(name))
        if ctrl:
            xtest.fake_input(self.d, X.KeyRelease, self.code("Control_L"))
        self.d.sync()

    def type(self, text):
        for c in text:
            code = self.code("space" if c == " " else c)
            xtest.fake_input(self.d, X.KeyPress, code)
            xtest.fake_input(self.d, X.KeyRelease, code)
        self.d.sync()


def launch(x, command, cwd, env, title, timeout_s, pid_of=None):
    """Starts command and waits for its window titled title to be mapped and
    painted: (process, window, pid, ms to the first frame, CPU ms by then).
    pid_of(window) names the process that paints when it is not the one
    started (a Wine program)."""
    root = x.root
    root.change_attributes(event_mask=X.SubstructureNotifyMask)
    x.d.sync()
    t0 = time.monotonic()
    proc = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    win = None
    deadline = t0 + timeout_s
    watched = set()
    try:
        while time.monotonic() < deadline:
            while x.d.pending_events():
                e = x.d.next_event()
                if e.type == X.MapNotify and e.window.id not in watched:
                    watched.add(e.window.id)
                    if title in x.name(e.window):
                        win = e.window
                        win.damage_create(damage.DamageReportNonEmpty)
            if win is not None and x.painted(win):
                paint_ms = (time.monotonic() - t0) * 1000
                pid = pid_of(win) if pid_of else proc.pid
                return proc, win, pid, paint_ms, cpu_ns(pid) / 1e6
            # Damage reports wake us; 2 ms at most in any case.
            select.select([x.d], [], [], 0.002)
        end_group(proc)
        raise RuntimeError(f"{command[0]} showed no window titled {title!r}")
    finally:
        root.change_attributes(event_mask=0)


def end_group(proc):
    if proc.poll() is None:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


class Running:
    """One program started, its window mapped and painted."""

    def __init__(self, x, key, command, cwd, title, timeout_s=30):
        self.x = x
        self.master, self.slave = os.openpty()
        self.pty = os.ttyname(self.slave)
        if key == "lcdrx":
            command = command + ["--com1", self.pty]
        home = tempfile.mkdtemp(prefix="home-", dir=args.work)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("DBUS_", "XDG_", "QT_", "WAYLAND"))}
        env.update(HOME=home, XDG_RUNTIME_DIR=home, QT_QPA_PLATFORM="xcb", LANG="C.UTF-8",
                   NO_AT_BRIDGE="1")
        try:
            self.proc, self.win, self.pid, self.paint_ms, self.cpu_ms = launch(
                x, command, cwd, env, title, timeout_s)
        except RuntimeError:
            os.close(self.master)
            os.close(self.slave)
            raise

    def stop(self):
        end_group(self.proc)
        os.close(self.master)
        os.close(self.slave)

    def drain(self):
        while select.select([self.master], [], [], 0)[0]:
            os.read(self.master, 65536)

    def idle(self, seconds=IDLE_S):
        wait_quiet(self.pid, 200, 5000)
        a, t = cpu_ns(self.pid), time.monotonic()
        time.sleep(seconds)
        return (cpu_ns(self.pid) - a) / 1e9 / (time.monotonic() - t) * 100


PROGRAMS = {
    "lcdrx": ([args.lcdrx], os.path.dirname(args.lcdrx), "LCDRX50714"),
    "plain": ([args.plain], args.work, "(plain Qt)"),
    "bare": ([args.bare], args.work, "bench-bare-qt"),
}
LABELS = {"lcdrx": "lcdrx", "plain": "the same window in plain Qt", "bare": "bare Qt window"}


# ---- the parts ----

def startup(x, res):
    keys = list(PROGRAMS)
    say(f"start-up: {START_RUNS} runs of {', '.join(keys)}, interleaved")
    for run in range(START_RUNS + 1):           # run 0 warms the caches
        for key in keys[run % len(keys):] + keys[:run % len(keys)]:
            r = Running(x, key, *PROGRAMS[key])
            time.sleep(0.5)
            if run:
                s = res.start[key]
                s.paint_ms.append(r.paint_ms)
                s.cpu_ms.append(r.cpu_ms)
                s.hwm_kib.append(vm_hwm_kib(r.pid))
            r.stop()
    say("start-up under callgrind")
    for _ in range(CALLGRIND_RUNS):
        for key in keys:
            res.start[key].instructions.append(instructions_to_paint(x, key))


def instructions_to_paint(x, key):
    """Instructions from exec to the first frame: callgrind dumps its counts
    when the window is painted (what a program does on its way out is no part
    of its start-up), then the program is ended by SIGTERM, which a
    non-interactive shell leaves as it is (SIGINT it ignores in the programs
    it starts in the background)."""
    command, cwd, title = PROGRAMS[key]
    out = os.path.join(args.work, f"callgrind.{key}")
    for old in [out, out + ".1"]:
        if os.path.exists(old):
            os.remove(old)
    r = Running(x, key, ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out]
                + command, cwd, title, timeout_s=180)
    try:
        subprocess.run(["callgrind_control", "--dump=painted", str(r.pid)], check=True,
                       stdout=subprocess.DEVNULL, timeout=60)
    finally:
        r.stop()
    with open(out + ".1") as f:
        for line in f:
            if line.startswith("summary:"):
                return int(line.split()[1])
    raise RuntimeError(f"callgrind wrote no counts for {key}")


# ---- Windows under Wine ----

WINE_PROGRAMS = {
    "lcdrx": ("lcdrx.exe", "LCDRX50714"),
    "plain": ("plain_qt.exe", "(plain Qt)"),
    "bare": ("bare_qt.exe", "bench-bare-qt"),
}


class Wine:
    """A Wine prefix of the run's own, its server kept running between
    programs, COM1 mapped to a pseudo-terminal that the script holds."""

    def __init__(self):
        self.dir = os.path.join(args.work, "wine")
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.log = open(os.path.join(self.dir, "wine.log"), "w")
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("DBUS_", "XDG_", "QT_", "WAYLAND", "WINE"))}
        self.env.update(HOME=self.dir, WINEPREFIX=os.path.join(self.dir, "prefix"),
                        WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=", LANG="C.UTF-8")
        # The display's end of COM1. Without a mapping Wine takes /dev/ttyS0,
        # where the port's overlapped wait can hold up the start.
        self.master, self.slave = os.openpty()
        self.pty = os.ttyname(self.slave)
        self.run("wineboot", "-i")
        self.run("wine", "reg", "add", r"HKLM\Software\Wine\Ports", "/v", "COM1", "/t",
                 "REG_SZ", "/d", self.pty, "/f")
        self.run("wineserver", "-k", check=False)
        # A persistent server keeps Wine's own processes (services, explorer)
        # between the programs: a start is the program's, not the prefix's.
        self.run("wineserver", "-p")
        self.run("wineboot", "-u")

    def run(self, *command, check=True):
        self.log.flush()
        subprocess.run(command, env=self.env, stdin=subprocess.DEVNULL, stdout=self.log,
                       stderr=subprocess.STDOUT, timeout=300, check=check)

    def close(self):
        self.run("wineserver", "-k", check=False)
        self.log.close()
        os.close(self.master)
        os.close(self.slave)


def net_wm_pid(x, win):
    """The Unix pid of the wine process that owns a window."""
    prop = win.get_full_property(x.d.intern_atom("_NET_WM_PID"), X.AnyPropertyType)
    if not prop or not prop.value:
        raise RuntimeError("a Wine window without _NET_WM_PID")
    return int(prop.value[0])


def holds(pid, path):
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") == path:
                return True
        except OSError:
            pass
    return False


class WineRunning:
    """One Windows program started with `wine`, its window painted."""

    def __init__(self, x, wine, key):
        exe, title = WINE_PROGRAMS[key]
        self.proc, self.win, self.pid, self.paint_ms, self.cpu_ms = launch(
            x, ["wine", exe], args.windows, wine.env, title, 60,
            pid_of=lambda w: net_wm_pid(x, w))
        if key == "lcdrx" and not holds(self.pid, wine.pty):
            self.stop()
            raise RuntimeError(f"lcdrx.exe did not open COM1 ({wine.pty})")

    def stop(self):
        # `wine` leaves the program in its process group; the program's own
        # process is waited for, so that the next one finds COM1 free.
        try:
            os.kill(self.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        end_group(self.proc)
        deadline = time.monotonic() + 10
        while os.path.exists(f"/proc/{self.pid}") and time.monotonic() < deadline:
            time.sleep(0.01)
        if os.path.exists(f"/proc/{self.pid}"):
            os.kill(self.pid, signal.SIGKILL)


def wine_startup(x, res):
    keys = list(WINE_PROGRAMS)
    say(f"Windows under Wine: a prefix, then {START_RUNS} runs of "
        f"{', '.join(WINE_PROGRAMS[k][0] for k in keys)}, interleaved")
    wine = Wine()
    try:
        res.wine = {k: Start() for k in keys}
        for run in range(START_RUNS + 1):           # run 0 warms the caches
            for key in keys[run % len(keys):] + keys[:run % len(keys)]:
                r = WineRunning(x, wine, key)
                time.sleep(0.5)
                if run:
                    s = res.wine[key]
                    s.paint_ms.append(r.paint_ms)
                    s.cpu_ms.append(r.cpu_ms)
                    s.hwm_kib.append(vm_hwm_kib(r.pid))
                r.stop()
    finally:
        wine.close()


def session(x, res):
    say(f"session: idle, then {SENDS} sends without a clear")
    r = Running(x, "lcdrx", *PROGRAMS["lcdrx"])
    try:
        time.sleep(1)
        x.click(r.win, EDIT1)
        res.idle_empty = r.idle()
        enter = x.code("Return")
        cpu = []
        for i in range(SENDS):
            x.type(TEXT)
            wait_quiet(r.pid, 3, 2000)
            r.drain()
            t0 = time.monotonic()
            xtest.fake_input(x.d, X.KeyPress, enter)
            x.d.flush()
            select.select([r.master], [], [], 5)
            res.latency_ms.append((time.monotonic() - t0) * 1000)
            xtest.fake_input(x.d, X.KeyRelease, enter)
            x.d.sync()
            got = 0
            while got < len(TEXT) and select.select([r.master], [], [], 5)[0]:
                got += len(os.read(r.master, 4096))
            wait_quiet(r.pid, 3, 2000)
            cpu.append(cpu_ns(r.pid))
            if i % 1000 == 999:
                say(f"  {i + 1} sends")
        res.sends = SENDS
        res.cpu_first_ms = (cpu[100] - cpu[0]) / 100 / 1e6
        res.cpu_last_ms = (cpu[-1] - cpu[-101]) / 100 / 1e6
        res.hwm_sends_kib = vm_hwm_kib(r.pid)
    finally:
        r.stop()


def paste(x, r, size):
    """Puts size bytes of x on the clipboard and pastes them into the line
    edit; the time until the program is idle again."""
    path = os.path.join(args.work, "long.txt")
    with open(path, "wb") as f:
        f.write(b"x" * size)
    x.click(r.win, EDIT1)
    wait_quiet(r.pid, 100, 5000)
    clip = subprocess.Popen(["xclip", "-quiet", "-loops", "1", "-selection", "clipboard", "-i",
                             path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.3)
    t0 = time.monotonic()
    x.key("v", ctrl=True)
    clip.wait(timeout=120)
    wait_quiet(r.pid, 300, 120000)
    return (time.monotonic() - t0) * 1000 - 300


def long_texts(x, res):
    for size in LONG_SIZES:
        say(f"long text: {size} bytes without spaces")
        r = Running(x, "plain", *PROGRAMS["plain"])
        try:
            time.sleep(1)
            before = vm_hwm_kib(r.pid)
            res.paste_plain_ms[size] = paste(x, r, size)
            res.paste_plain_growth_kib[size] = vm_hwm_kib(r.pid) - before
            if size == 64 * 1024:
                res.idle_long_plain = r.idle()
        finally:
            r.stop()
        r = Running(x, "lcdrx", *PROGRAMS["lcdrx"])
        try:
            time.sleep(1)
            hwm_start = vm_hwm_kib(r.pid)
            paste_ms = paste(x, r, size)
            if size == 64 * 1024:
                res.idle_long = r.idle()
            # Enter, then at once a click on the backlight button: its byte
            # comes after the text when the window answers again.
            t0 = time.monotonic()
            x.key("Return")
            x.click(r.win, BUTTON3)
            out = 0
            answer = float("nan")
            while select.select([r.master], [], [], 300)[0]:
                chunk = os.read(r.master, 1 << 16)
                out += len(chunk)
                if b"\x01" in chunk:
                    answer = (time.monotonic() - t0) * 1000
                    out -= 1
                    break
            wait_quiet(r.pid, 300, 60000)
            res.long.append(LongText(size, paste_ms, answer, out, hwm_start, vm_hwm_kib(r.pid)))
        finally:
            r.stop()



# ---- script mode against the shell and pyserial ----

# "Clear, then a 20-character text", as each way sends it.
SCRIPT_TEXT = "Teplota 21 °C  12:34"
SCRIPT_RUNS = 7 if args.quick else 25
PYSERIAL = ("import serial, sys\n"
            "s = serial.serial_for_url(sys.argv[1], 9600)\n"
            "s.write(b'\\0' + sys.argv[2].encode('cp1250'))\n"
            "s.flush()\n"
            "s.close()\n")
SCRIPT_WAYS = {
    "lcdrx": "lcdrx --clear --send",
    "shell": "stty; printf (the floor, encodes nothing)",
    "pyserial": "pyserial",
    "lcdrx-rfc2217": "lcdrx --clear --send, rfc2217:// to ser2net",
    "pyserial-rfc2217": "pyserial, rfc2217:// to ser2net",
}


def script_command(way, device):
    if way.startswith("lcdrx"):
        return [args.lcdrx, "--com1", device, "--clear", "--send", SCRIPT_TEXT]
    if way.startswith("pyserial"):
        return ["/usr/bin/python3", "-c", PYSERIAL, device, SCRIPT_TEXT]
    return ["sh", "-c", 'stty -F "$1" 9600 cs8 -parenb -cstopb -crtscts raw; '
            'printf "\\0%s" "$2" > "$1"', "sh", device, SCRIPT_TEXT]


def script_expected(way):
    text = SCRIPT_TEXT.encode("utf-8" if way == "shell" else "cp1250")
    return b"\0" + text


def open_display():
    """A pseudo-terminal: the display's end (raw, read here) and the device."""
    import pty
    import tty
    master, slave = pty.openpty()
    tty.setraw(master)
    return master, slave, os.ttyname(slave)


def one_script_run(way, master, device):
    """ms from the fork to the last expected byte at the display's end; None when
    the sender said it sent them all and they never came."""
    want = script_expected(way)
    got = b""
    t0 = time.monotonic()
    proc = subprocess.Popen(script_command(way, device), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            env=dict(os.environ, LC_ALL="C.UTF-8"))
    last = None
    deadline = t0 + 5
    while len(got) < len(want) and time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.5)
        if ready:
            got += os.read(master, 4096)
            last = time.monotonic()
    err = proc.communicate(timeout=20)[1]
    if proc.returncode == 0 and not got:
        return None
    if proc.returncode != 0 or got != want:
        raise SystemExit(f"bench: {way} sent {got!r} with status {proc.returncode}, "
                         f"not {want!r}: {err.decode(errors='replace')}")
    return (last - t0) * 1000


def ser2net_for(device, work):
    import socket
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    config = os.path.join(work, "ser2net.yaml")
    with open(config, "w") as f:
        f.write("%YAML 1.1\n---\nconnection: &display\n"
                f"  accepter: telnet(rfc2217),tcp,127.0.0.1,{port}\n"
                f"  connector: serialdev,{device},115200e72,local\n")
    proc = subprocess.Popen(["ser2net", "-n", "-d", "-u", "-P", os.path.join(work, "ser2net.pid"),
                             "-c", config], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(500):
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                break
        time.sleep(0.01)
    # That probe was a client: ser2net takes the next once it has let it go.
    time.sleep(0.3)
    return proc, f"rfc2217://127.0.0.1:{port}"


def script_mode(res):
    say("script mode: lcdrx, the shell and pyserial on a pseudo-terminal, and over RFC 2217")
    local = open_display()
    served = open_display()
    work = tempfile.mkdtemp(dir=args.work)
    server, url = ser2net_for(served[2], work)
    try:
        ways = list(SCRIPT_WAYS)
        res.script = {way: [] for way in ways}
        res.script_lost = {way: 0 for way in ways}
        for round_ in range(SCRIPT_RUNS + 1):
            for way in ways[round_ % len(ways):] + ways[:round_ % len(ways)]:
                master, device = (served[0], url) if way.endswith("rfc2217") else local[::2]
                if way == "pyserial-rfc2217":
                    # ser2net's port is a pseudo-terminal, without modem lines
                    # to set: pyserial's own option not to wait for DTR's answer.
                    device += "?ign_set_control"
                ms = one_script_run(way, master, device)
                if ms is None:
                    say(f"  {way}: status 0, but the text never reached the display")
                    res.script_lost[way] += 1
                elif round_:
                    res.script[way].append(ms)
                # ser2net closes the device after a client and takes the next.
                time.sleep(0.3 if way.endswith("rfc2217") else 0.02)
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)


def render_script(res):
    med = {k: statistics.median(v) for k, v in res.script.items() if v}

    def quart(v):
        q = statistics.quantiles(v, n=4)
        return f"{fmt(q[0])}–{fmt(q[2])}"

    L = ["## Script mode", "",
         f"Time from the fork to the last byte at the display's end of a pseudo-terminal for "
         f"\"clear, then a 20-character text\" (\"{SCRIPT_TEXT}\"), median of {SCRIPT_RUNS} "
         "interleaved runs. Over RFC 2217, ser2net holds a second pseudo-terminal and each "
         "client connects to it on 127.0.0.1 and sets the line to 9600 8N1.", "",
         "| way | ms | middle half, ms | runs whose text never came |", "|---|---|---|---|"]
    for k, v in res.script.items():
        L.append(f"| {SCRIPT_WAYS[k]} | {fmt(med[k])} | {quart(v)} | "
                 f"{res.script_lost.get(k, 0)} |")
    L += ["", "| target | measured | |", "|---|---|---|"]
    for what, a, b, goal in (("lcdrx ≤ 0.5 × pyserial", "lcdrx", "pyserial", 0.5),
                             ("over RFC 2217 ≤ 0.5 × pyserial", "lcdrx-rfc2217",
                              "pyserial-rfc2217", 0.5),
                             ("lcdrx ≤ 2 × the shell", "lcdrx", "shell", 2.0)):
        ratio = med[a] / med[b]
        L.append(f"| {what} | {fmt(ratio, 2)} × | {met(ratio <= goal)} |")
    return L


def splice_script(text, section):
    """The results with their script mode section replaced (or added)."""
    lines = text.rstrip("\n").split("\n")
    if "## Script mode" in lines:
        start = lines.index("## Script mode")
        end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("## ")),
                   len(lines))
        lines[start:end] = section + [""]
        while lines and not lines[-1]:
            lines.pop()
    else:
        lines += [""] + section
    return "\n".join(lines) + "\n"


# ---- the report ----

def machine():
    def first(path, key):
        with open(path) as f:
            for line in f:
                if line.startswith(key):
                    return line.split(":", 1)[1].strip()
        return "?"

    # The machine's own architecture: others' (for cross builds) may be there too.
    arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                          text=True).stdout.strip()
    qt = subprocess.run(["dpkg-query", "-W", "-f=${Version}", f"libqt6core6:{arch}"],
                        capture_output=True, text=True).stdout or "?"
    commit = subprocess.run(["git", "-C", os.path.dirname(__file__), "rev-parse", "--short",
                             "HEAD"], capture_output=True, text=True).stdout.strip() or "?"
    windows = []
    if args.windows:
        windows = [("Wine", wine_version()), ("Qt for Windows", args.windows_qt)]
    return [("date", datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z")),
            ("CPU", first("/proc/cpuinfo", "model name")),
            ("cores", str(len(os.sched_getaffinity(0)))),
            ("kernel", platform.release()), ("Qt", qt),
            ("X server", "Xvfb " + args.xvfb), ("lcdrx", f"HEAD {commit}"),
            ("mode", "quick" if args.quick else "full")] + windows


def wine_version():
    return subprocess.run(["wine", "--version"], capture_output=True, text=True,
                          env=dict(os.environ, WINEDEBUG="-all")).stdout.strip() or "?"


def fmt(v, digits=1):
    return "–" if v != v else f"{v:.{digits}f}"


def met(ok):
    return "**met**" if ok else "**not met**"


# Why a target is missed, from the profiles in bench/README.md.
WHY = {
    "memory": "Edit1 is Qt's line edit: it keeps the whole line shaped (glyphs, advances, "
              "offsets: some 30 bytes a character) and an undo entry for each pasted "
              "character, and each repaint after a change shapes the whole line once more "
              "in QFontMetrics::boundingRect; the mirror itself holds 2 bytes a character "
              "and lays out only the rows in view; the bound is what the same paste costs "
              "the plain-Qt window's line edit and 8 bytes a character more (README, "
              "Profiles).",
    "idle": "each blink repaints Edit1, and QLineEdit::paintEvent shapes the whole line "
            "(QFontMetrics::boundingRect, about 3/4 of the cost) and hands every glyph to "
            "the raster engine (about 1/4) (README, Profiles).",
    "answer": "a 1 MiB send is near the bound: about half of it is Edit1's repaint once "
              "the sent text is selected (Qt's line edit shapes and draws the whole line), "
              "about a third the mirror cutting the text into rows, each character shaped "
              "once (README, Profiles).",
    "start-up": "what lcdrx does beyond the plain-Qt window is its own work: the mirror's "
                "designed text laid out and then cleared, labels sized to their texts, the "
                "mirror's style sheet, opening the port, reading the lamp picture (README, "
                "Profiles).",
}


WINE_LABELS = {"lcdrx": "lcdrx.exe", "plain": "the same window in plain Qt, plain_qt.exe",
               "bare": "bare Qt window, bare_qt.exe"}


def render_wine(res):
    paint = {k: statistics.median(s.paint_ms) for k, s in res.wine.items() if s.paint_ms}
    cpu = {k: statistics.median(s.cpu_ms) for k, s in res.wine.items() if s.cpu_ms}
    mem = {k: statistics.median(s.hwm_kib) / 1024 for k, s in res.wine.items() if s.hwm_kib}
    nan = float("nan")
    L = ["", "## Windows under Wine", "",
         "lcdrx.exe from the unpacked zip and the two floors cross-built beside it, each "
         "started with `wine` in one Wine prefix, COM1 mapped to a pseudo-terminal; median "
         f"of {START_RUNS} interleaved runs. These compare the three programs under the same "
         "Wine: they are not Windows timings.", "",
         "| program | painted, ms | middle half, ms | CPU to paint, ms | VmHWM, MiB |",
         "|---|---|---|---|---|"]
    for k, s in res.wine.items():
        half = "–"
        if len(s.paint_ms) >= 2:
            q = statistics.quantiles(s.paint_ms, n=4)
            half = f"{q[0]:.0f}–{q[2]:.0f}"
        L.append(f"| {WINE_LABELS[k]} | {fmt(paint.get(k, nan))} | {half} | "
                 f"{fmt(cpu.get(k, nan))} | {fmt(mem.get(k, nan))} |")
    L += ["", "| lcdrx.exe against | start-up (painted) | CPU to paint | memory (VmHWM) |",
          "|---|---|---|---|"]
    for floor, label in (("plain", "the plain-Qt window"), ("bare", "the bare window")):
        L.append(f"| {label} | " + " | ".join(
            f"{fmt(t.get('lcdrx', nan) / t.get(floor, nan), 3)} ×" for t in (paint, cpu, mem))
            + " |")
    return L


def render(res):
    med = {k: statistics.median(s.paint_ms) for k, s in res.start.items() if s.paint_ms}
    mem = {k: statistics.median(s.hwm_kib) / 1024 for k, s in res.start.items() if s.hwm_kib}
    ins = {k: min(s.instructions) / 1e6 for k, s in res.start.items() if s.instructions}
    L = ["# lcdrx benchmark", "", "Made by `bench/run`; the method is in `bench/README.md`.", "",
         "| machine | |", "|---|---|"]
    L += [f"| {k} | {v} |" for k, v in res.machine]
    L += ["", "## Start-up and memory", "",
          f"Median of {START_RUNS} interleaved runs; instructions to the first paint under "
          "callgrind.", "",
          "| program | painted, ms | CPU to paint, ms | VmHWM, MiB | instructions, M |",
          "|---|---|---|---|---|"]
    for k, s in res.start.items():
        L.append(f"| {LABELS[k]} | {fmt(med.get(k, float('nan')))} | "
                 f"{fmt(statistics.median(s.cpu_ms) if s.cpu_ms else float('nan'))} | "
                 f"{fmt(mem.get(k, float('nan')))} | {fmt(ins.get(k, float('nan')))} |")
    if res.wine:
        L += render_wine(res)
    if res.script:
        L += [""] + render_script(res)
    L += ["", "## Long texts without spaces", "",
          "| bytes | paste, ms | paste into the plain-Qt window, ms | Enter to the next click "
          "answered, ms | bytes out | VmHWM at start, MiB | peak, MiB | the plain-Qt window's "
          "growth with the paste, MiB | allowed peak, MiB |",
          "|---|---|---|---|---|---|---|---|---|"]
    for t in res.long:
        L.append(f"| {t.size} | {fmt(t.paste_ms, 0)} | "
                 f"{fmt(res.paste_plain_ms.get(t.size, float('nan')), 0)} | "
                 f"{fmt(t.answer_ms, 0)} | {t.bytes_out} | "
                 f"{fmt(t.hwm_start_kib / 1024)} | {fmt(t.hwm_peak_kib / 1024)} | "
                 f"{fmt(res.paste_plain_growth_kib.get(t.size, float('nan')) / 1024)} | "
                 f"{fmt(allowed_peak_kib(res, t) / 1024)} |")
    lat = statistics.median(res.latency_ms) if res.latency_ms else float("nan")
    L += ["", "## A long session", "",
          f"{res.sends} sends of \"{TEXT}\" without a clear: CPU per send (all threads, "
          f"schedstat) over sends 1–100: {fmt(res.cpu_first_ms, 2)} ms, over the last 100: "
          f"{fmt(res.cpu_last_ms, 2)} ms; Enter to the first byte, median {fmt(lat, 2)} ms; "
          f"VmHWM after: {fmt(res.hwm_sends_kib / 1024)} MiB.", "",
          "## Idle", "",
          f"Cursor blinking in Edit1: empty {fmt(res.idle_empty, 3)} % of a core, with a 64 KiB "
          f"line {fmt(res.idle_long, 3)} %; the plain-Qt window's line edit with the same line: "
          f"{fmt(res.idle_long_plain, 3)} %.", ""]
    if res.floods:
        L += flood.render(res.floods) + [""]
    L += ["## Targets", "", "| target | measured | |", "|---|---|---|"]
    if res.floods:
        L.append(flood.target(res.floods))
    answer = max((t.answer_ms for t in res.long), default=float("nan"))
    L.append(f"| the window answers within 1 s after any text up to 1 MiB | "
             f"{fmt(answer, 0)} ms at most | {met(answer <= 1000)} |")
    over = [t for t in res.long if not t.hwm_peak_kib <= allowed_peak_kib(res, t)]
    L.append(f"| peak memory ≤ start-up + the plain-Qt window's growth with the same paste "
             f"+ 8 B per character | "
             f"{', '.join(str(t.size) for t in over) + ' over' if over else 'all within'} | "
             f"{met(not over)} |")
    ratio = res.cpu_last_ms / res.cpu_first_ms if res.cpu_first_ms else float("nan")
    L.append(f"| CPU per send, last 100 ≤ 1.5 × first 100 | {fmt(ratio, 2)} × | "
             f"{met(ratio <= 1.5)} |")
    L.append(f"| idle with a 64 KiB line < 0.1 % of a core | {fmt(res.idle_long, 3)} % | "
             f"{met(res.idle_long < 0.1)} |")
    for what, table, unit in (("start-up", med, "painted"), ("memory", mem, "VmHWM"),
                              ("start-up instructions", ins, "callgrind")):
        if "lcdrx" in table and "plain" in table:
            a, b = table["lcdrx"] / table["plain"], table["lcdrx"] / table.get("bare", float("nan"))
            L.append(f"| {what} ≤ 1.05 × plain Qt ({unit}) | {fmt(a, 3)} × plain Qt, "
                     f"{fmt(b, 3)} × bare window | {met(a <= 1.05)} |")
    missed = [what for what, bad in (("answer", not answer <= 1000), ("memory", bool(over)), ("idle", not res.idle_long < 0.1),
                                     ("start-up", not (ins.get("lcdrx", 0) <= 1.05 * ins.get(
                                         "plain", 0)))) if bad]
    if missed:
        L += ["", "## Why", ""] + [f"- {what}: {WHY[what]}" for what in missed]
    return "\n".join(L) + "\n"


def allowed_peak_kib(res, t):
    """What a long text may cost: what the same paste costs Qt's own line
    edit in the plain-Qt window (it keeps the line shaped, some 90 bytes a
    character at its peak, which no window built on it can take back), and
    8 bytes a character for what lcdrx does beyond it (the mirror's text, the
    bytes sent)."""
    growth = res.paste_plain_growth_kib.get(t.size, float("nan"))
    return t.hwm_start_kib + growth + 8 * t.size / 1024


def main():
    t = time.monotonic()
    if args.script_only:
        res = Results(machine=[], start={})
        script_mode(res)
        section = render_script(res)
        try:
            with open(args.out) as f:
                text = splice_script(f.read(), section)
        except FileNotFoundError:
            text = "# lcdrx benchmark\n\n" + "\n".join(section) + "\n"
        with open(args.out, "w") as f:
            f.write(text)
        print("\n".join(section))
        say(f"done in {time.monotonic() - t:.0f} s; its section written to {args.out}")
        return
    x = X11()
    res = Results(machine=machine(), start={k: Start() for k in PROGRAMS})
    startup(x, res)
    script_mode(res)
    if args.windows:
        wine_startup(x, res)
    long_texts(x, res)
    session(x, res)
    if args.sim:
        res.floods = flood.measure(args.lcdrx, args.sim, args.lamps, args.work, say)
    text = render(res)
    with open(os.path.join(args.work, "results.json"), "w") as f:
        json.dump(dataclasses.asdict(res), f, indent=1)
    with open(args.out, "w") as f:
        f.write(text)
    print(text)
    say(f"done in {time.monotonic() - t:.0f} s; written to {args.out}")


main()
