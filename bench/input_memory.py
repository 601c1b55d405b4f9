#!/usr/bin/env python3
"""Script mode's memory under standard input without a line end.

Starts `lcdrx --com1 PTY --send -`, reads the pseudo-terminal's far end as
fast as it can, and writes MiB of `x` without a line end to lcdrx's standard
input, for at most a time limit; then notes lcdrx's peak resident memory
(VmHWM) and how much it took. Prints the figures and writes them to OUT.

    bench/input_memory.py --lcdrx PATH --out FILE [--quick]
"""
import argparse
import os
import pty
import subprocess
import threading
import time


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


def drain(fd, count):
    while True:
        try:
            data = os.read(fd, 65536)
        except OSError:
            return
        if not data:
            return
        count[0] += len(data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lcdrx", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    mib = 50 if args.quick else 500
    limit_s = 20 if args.quick else 120

    master, slave = pty.openpty()
    device = os.ttyname(slave)
    arrived = [0]
    threading.Thread(target=drain, args=(master, arrived), daemon=True).start()
    environment = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    lcdrx = subprocess.Popen([args.lcdrx, "--com1", device, "--send", "-"], stdin=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=environment)
    chunk = b"x" * (1 << 20)
    fed = 0
    start = time.monotonic()
    while fed < mib << 20 and time.monotonic() - start < limit_s:
        lcdrx.stdin.write(chunk)
        fed += len(chunk)
    elapsed = time.monotonic() - start
    peak = peak_kib(lcdrx.pid)
    lcdrx.stdin.close()
    lcdrx.wait(timeout=60)
    said = lcdrx.stderr.read().decode(errors="replace").strip()
    os.close(slave)

    lines = [
        "# Script mode: standard input without a line end",
        "",
        f"`lcdrx --send -` on a pseudo-terminal read as fast as it comes, fed {fed >> 20} MiB of "
        f"`x` without a line end in {elapsed:.1f} s ({(fed >> 20) / elapsed:.1f} MiB/s; at most "
        f"{mib} MiB or {limit_s} s).",
        "",
        "| figure | value |",
        "|---|---|",
        f"| peak resident memory (VmHWM) | {peak / 1024:.1f} MiB |",
        f"| bytes at the display | {arrived[0] >> 20} MiB |",
        f"| status | {lcdrx.returncode} |",
        f"| standard error | {said or '(nothing)'} |",
        "",
    ]
    text = "\n".join(lines)
    print(text)
    with open(args.out, "w") as out:
        out.write(text)


if __name__ == "__main__":
    main()
