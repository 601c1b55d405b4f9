"""The guests of tests/uart/run: Debian's kernels, a small initramfs with the
packaged program, and QEMU with each UART's far end a unix socket here.

What is slow to fetch or make (a kernel with the few modules the guests load,
the initramfs base with busybox) is kept under ~/.cache/lcdrx/uart (or
LCDRX_UART_CACHE), keyed by the package versions and files it is made from.
"""
import glob
import hashlib
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CACHE = os.environ.get("LCDRX_UART_CACHE") or os.path.join(
    os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "lcdrx", "uart")

# Per architecture: Debian's names, the loader, QEMU and the modules the guest
# loads (with what they depend on): the virtual console that carries the
# commands, and on x86_64 the USB host controller and the FTDI driver.
ARCHES = {
    "amd64": {
        "kernel": "linux-image-amd64",
        "loader": "/lib64/ld-linux-x86-64.so.2",
        "run_loader": [],
        "modules": ["virtio_console", "virtio_pci", "xhci_pci", "ftdi_sio"],
    },
    "arm64": {
        "kernel": "linux-image-arm64:arm64",
        "loader": "/lib/ld-linux-aarch64.so.1",
        "run_loader": ["qemu-aarch64-static"],
        "modules": ["virtio_console", "virtio_pci"],
    },
}


def say(*words):
    print("uart-test:", *words, flush=True)


def run(*command, **options):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, text=True,
                          **options).stdout


def key_of(*parts):
    digest = hashlib.sha256()
    for part in parts:
        digest.update(part if isinstance(part, bytes) else str(part).encode())
        digest.update(b"\0")
    return digest.hexdigest()[:12]


def package_version(name):
    out = run("apt-cache", "show", "--no-all-versions", name)
    return re.search(r"^Version: (\S+)", out, re.M).group(1)


def fetch(name, into):
    """apt-get download NAME into INTO; the .deb's path."""
    os.makedirs(into, exist_ok=True)
    # Fetched as root, apt hands the download to its own user, who may not
    # write in a folder under root's home: fetch in a folder of its own.
    scratch = tempfile.mkdtemp(prefix="download-", dir=into)
    os.chmod(scratch, 0o777)
    try:
        fetched = subprocess.run(["apt-get", "download", name], cwd=scratch,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if fetched.returncode != 0:
            raise SystemExit(f"uart-test: apt-get download {name} failed: "
                             f"{fetched.stderr.strip()[-300:]}\n(package lists older than the "
                             "archive? apt-get update, then try again)")
        [deb] = glob.glob(os.path.join(scratch, "*.deb"))
        target = os.path.join(into, os.path.basename(deb))
        os.replace(deb, target)
        return target
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def module_file(tree, name):
    wanted = name.replace("-", "_")
    for path in glob.glob(os.path.join(tree, "lib/modules/*/kernel/**/*.ko*"), recursive=True):
        base = re.sub(r"\.ko(\.xz|\.zst|\.gz)?$", "", os.path.basename(path))
        if base.replace("-", "_") == wanted:
            return path
    raise SystemExit(f"uart-test: the kernel package has no module {name}")


def plain_module(path, target):
    """The module uncompressed, as busybox's insmod takes it."""
    if path.endswith(".xz"):
        data = run_bytes("xz", "-dc", path)
    elif path.endswith(".zst"):
        data = run_bytes("zstd", "-dc", path)
    elif path.endswith(".gz"):
        data = run_bytes("gzip", "-dc", path)
    else:
        with open(path, "rb") as f:
            data = f.read()
    with open(target, "wb") as f:
        f.write(data)


def depends_of(module):
    """The modules MODULE needs: "depends=" in its .modinfo strings."""
    with open(module, "rb") as f:
        found = re.search(rb"(?:^|\0)depends=([^\0]*)\0", f.read())
    return [name.decode() for name in found.group(1).split(b",") if name] if found else []


def run_bytes(*command):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE).stdout


def kernel(arch):
    """The folder holding vmlinuz and modules/ (with modules/order) for ARCH."""
    meta = ARCHES[arch]
    depends = run("apt-cache", "depends", meta["kernel"])
    image = re.search(r"Depends: (linux-image-\S+)", depends).group(1)
    if arch != "amd64" and ":" not in image:
        image += ":" + arch
    version = package_version(image)
    folder = os.path.join(CACHE, "kernel-" + key_of(image, version, *meta["modules"]))
    if os.path.isdir(folder):
        return folder
    say(f"fetching {image} {version}")
    # Made aside and renamed into place whole, so that a folder under the
    # key is always complete, also beside another run doing the same.
    made = tempfile.mkdtemp(prefix="kernel-part-", dir=CACHE)
    os.makedirs(os.path.join(made, "modules"))
    deb = fetch(image, made)
    with tempfile.TemporaryDirectory(dir=made) as tree:
        run("dpkg-deb", "-x", deb, tree)
        [vmlinuz] = glob.glob(os.path.join(tree, "boot/vmlinuz-*"))
        shutil.copy(vmlinuz, os.path.join(made, "vmlinuz"))
        # Each module after those it depends on.
        order = []

        def add(name):
            path = module_file(tree, name)
            base = os.path.basename(path).split(".ko")[0]
            if base in order:
                return
            target = os.path.join(made, "modules", base + ".ko")
            plain_module(path, target)
            for dep in depends_of(target):
                add(dep)
            order.append(base)

        for name in meta["modules"]:
            add(name)
        with open(os.path.join(made, "modules", "order"), "w") as f:
            f.write("".join(base + ".ko\n" for base in order))
    os.remove(deb)
    try:
        os.rename(made, folder)
    except OSError:
        shutil.rmtree(made)  # another run's is in place
    return folder


def busybox(arch):
    """busybox-static of ARCH: the machine's own, or fetched for another."""
    if arch == "amd64":
        return "/bin/busybox"
    name = "busybox-static:" + arch
    version = package_version(name)
    folder = os.path.join(CACHE, "busybox-" + key_of(name, version))
    path = os.path.join(folder, "busybox")
    if not os.path.exists(path):
        say(f"fetching {name} {version}")
        os.makedirs(folder, exist_ok=True)
        with tempfile.TemporaryDirectory(dir=folder) as scratch:
            deb = fetch(name, scratch)
            run("dpkg-deb", "-x", deb, scratch)
            part = f"{path}.{os.getpid()}.part"
            shutil.copy(os.path.join(scratch, "bin/busybox"), part)
        os.replace(part, path)
    return path


def cpio(tree, target):
    """TREE as a newc archive at TARGET."""
    names = run("find", ".", "-mindepth", "1", cwd=tree)
    with open(target, "wb") as out:
        subprocess.run(["cpio", "-o", "-H", "newc", "--quiet", "-R", "0:0"], cwd=tree,
                       input=names.encode(), stdout=out, check=True)


def base_image(arch, kernel_folder):
    """The initramfs's base: busybox, the init, the modules. Cached."""
    box = busybox(arch)
    with open(os.path.join(HERE, "init"), "rb") as f:
        init = f.read()
    with open(box, "rb") as f:
        box_sum = hashlib.sha256(f.read()).hexdigest()
    # This file is the recipe.
    with open(__file__, "rb") as f:
        recipe = f.read()
    path = os.path.join(CACHE, f"base-{arch}-" +
                        key_of(init, box_sum, kernel_folder, recipe) + ".cpio")
    if os.path.exists(path):
        return path
    with tempfile.TemporaryDirectory(dir=CACHE) as tree:
        for folder in ("bin", "dev", "proc", "sys", "run", "var", "tmp", "usr/bin"):
            os.makedirs(os.path.join(tree, folder))
        shutil.copy(box, os.path.join(tree, "bin/busybox"))
        os.symlink("busybox", os.path.join(tree, "bin/sh"))
        shutil.copy(os.path.join(HERE, "init"), os.path.join(tree, "init"))
        os.chmod(os.path.join(tree, "init"), 0o755)
        shutil.copytree(os.path.join(kernel_folder, "modules"), os.path.join(tree, "modules"))
        part = f"{path}.{os.getpid()}.part"
        cpio(tree, part)
    os.replace(part, path)
    return path


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def program_image(arch, debs, target):
    """Every .deb of DEBS unpacked, with the libraries its programs load."""
    meta = ARCHES[arch]
    with tempfile.TemporaryDirectory() as tree:
        for deb in debs:
            run("dpkg-deb", "-x", deb, tree)
        programs = [os.path.join(tree, "usr/bin", name)
                    for name in os.listdir(os.path.join(tree, "usr/bin"))]
        # The window and the simulator are not tried here: only lcdrx's own
        # and the libraries it and its private modules load without a desktop.
        libraries = {meta["loader"]}
        for program in programs:
            if os.path.basename(program) != "lcdrx" or not is_elf(program):
                continue
            out = run(*meta["run_loader"], meta["loader"], "--list", program)
            for found in re.findall(r"=> (/\S+)", out):
                if not found.startswith(tree):
                    libraries.add(found)
        for library in libraries:
            place = os.path.join(tree, library.lstrip("/"))
            os.makedirs(os.path.dirname(place), exist_ok=True)
            shutil.copy(os.path.realpath(library), place)
        cpio(tree, target)


def initramfs(arch, debs, work):
    folder = kernel(arch)
    base = base_image(arch, folder)
    program = os.path.join(work, "program.cpio")
    program_image(arch, debs, program)
    image = os.path.join(work, "initrd")
    with open(image, "wb") as out:
        for part in (base, program):
            with open(part, "rb") as f:
                shutil.copyfileobj(f, out)
    return os.path.join(folder, "vmlinuz"), image


class FarEnd:
    """The listening end of one of QEMU's socket chardevs, read on a thread:
    at once, or at RATE bytes a second as the display's module takes them.
    Every byte is kept with the time it was read."""

    def __init__(self, path):
        self.path = path
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(4)
        self.rate = None
        self.lock = threading.Lock()
        self.data = bytearray()
        self.times = []
        self.connections = 0
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                peer, _ = self.listener.accept()
            except OSError:
                return
            self.connections += 1
            self.read(peer)

    def read(self, peer):
        due = time.monotonic()
        while True:
            rate = self.rate
            if rate:
                # One byte each 1/RATE s; an idle line earns no credit.
                now = time.monotonic()
                due = max(due, now)
                if due > now:
                    time.sleep(due - now)
                due += 1 / rate
            try:
                chunk = peer.recv(1 if rate else 65536)
            except OSError:
                return
            if not chunk:
                return
            stamp = time.time()
            with self.lock:
                self.data += chunk
                self.times += [stamp] * len(chunk)

    def mark(self):
        with self.lock:
            return len(self.data)

    def since(self, mark):
        with self.lock:
            return bytes(self.data[mark:]), list(self.times[mark:])

    def close(self):
        self.listener.close()


class Guest:
    """One QEMU machine: the commands over a virtual console, the tested
    UARTs' far ends, the monitor, and the trace of the UARTs' registers."""

    def __init__(self, work, command, ports):
        self.work = work
        self.ends = {name: FarEnd(os.path.join(work, name + ".sock")) for name in ports}
        self.commands = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.commands.bind(os.path.join(work, "commands.sock"))
        self.commands.listen(1)
        self.trace = os.path.join(work, "trace.log")
        self.log = open(os.path.join(work, "qemu.log"), "w")
        self.started = time.monotonic()
        self.qemu = subprocess.Popen(command, stdout=self.log, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL)
        self.commands.settimeout(30)
        self.channel, _ = self.commands.accept()
        self.buffer = b""
        self.read_until(b"@@ready\n", 120)
        self.booted = time.monotonic() - self.started

    def read_until(self, marker, timeout):
        deadline = time.monotonic() + timeout
        while marker not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or self.qemu.poll() is not None:
                raise RuntimeError(f"the guest did not answer within {timeout} s: "
                                   f"{self.buffer[-400:]!r}; see {self.log.name}")
            self.channel.settimeout(left)
            try:
                chunk = self.channel.recv(4096)
            except socket.timeout:
                continue
            if not chunk:
                raise RuntimeError("the guest's console closed")
            self.buffer += chunk
        before, _, self.buffer = self.buffer.partition(marker)
        return before

    def sh(self, line, timeout=60):
        """Runs LINE in the guest: (status, output)."""
        self.channel.sendall(line.encode() + b"\n")
        out = self.read_until(b"@@status ", timeout)
        status = self.read_until(b"\n", 5)
        return int(status), out.decode(errors="replace")

    def monitor(self, line):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as mon:
            mon.connect(os.path.join(self.work, "monitor.sock"))
            mon.settimeout(10)
            mon.sendall(line.encode() + b"\n")
            time.sleep(0.5)
            try:
                return mon.recv(65536).decode(errors="replace")
            except socket.timeout:
                return ""

    def events(self, since=0.0):
        """The trace's lines after wall time SINCE: (time, event, text)."""
        found = []
        with open(self.trace, errors="replace") as f:
            for line in f:
                m = re.match(r"\d+@(\d+\.\d+):(\w+) (.*)", line)
                if m and float(m.group(1)) >= since:
                    found.append((float(m.group(1)), m.group(2), m.group(3)))
        return found

    def stop(self):
        try:
            self.channel.sendall(b"poweroff -f\n")
            self.qemu.wait(20)
        except (OSError, subprocess.TimeoutExpired):
            self.qemu.kill()
            self.qemu.wait()
        for end in self.ends.values():
            end.close()
        self.log.close()
