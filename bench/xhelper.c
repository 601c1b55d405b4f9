/*
 * xhelper: the X-side half of bench/run. Times a program's start-up to its
 * first painted frame, and drives windows through XTest while timing what
 * comes out of a pseudo-terminal's far end.
 *
 *   xhelper start TITLE TIMEOUT_MS LOG [--ns PTY LOCKDIR] -- PROGRAM [ARGS...]
 *       Starts PROGRAM in a process group of its own (with --ns: in a private
 *       mount namespace where PTY is bound over /dev/ttyS0 and LOCKDIR over
 *       /run/lock; root only) and waits for a top-level
 *       window whose name contains TITLE to be mapped and painted. Prints
 *       "pid=P map_ms=M paint_ms=Q cpu_ms=C win=0xW name=N" (or "pid=P fail=WHY"), then
 *       waits for its standard input to close and ends the program.
 *   xhelper click WIN X Y        a left click at window-relative X,Y
 *   xhelper key WIN KEYS         one key press and release, e.g. Return, ctrl+v
 *   xhelper sends WIN FD PID COUNT TEXT AFTER
 *       COUNT times: type TEXT, wait until PID is idle, drain FD, press Return
 *       and time until the first byte can be read from FD; then read AFTER
 *       bytes. Prints "i latency_us cpu_ns" per send, cpu_ns being PID's
 *       total CPU time so far.
 *   xhelper longsend WIN FD PID EXPECT TIMEOUT_MS [RATE]
 *       Presses Return and reads FD until EXPECT bytes came (or nothing more
 *       comes), as fast as it can or, with RATE, at RATE bytes/s like a UART.
 *       Prints "first_ms=F last_ms=L bytes=B busy_ms=U" (busy: until PID is
 *       quiet again).
 *   xhelper quiet PID QUIET_MS MAX_MS  waits until PID used under 5 % CPU for QUIET_MS
 *   xhelper dismiss WIN          presses Return in the topmost other window (a
 *                                message box), if there is one; prints its name
 */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static void sleep_ms(double ms) {
    struct timespec t = {(time_t)(ms / 1000), (long)((ms - (time_t)(ms / 1000) * 1000) * 1e6)};
    nanosleep(&t, NULL);
}

static void die(const char *what) {
    fprintf(stderr, "xhelper: %s\n", what);
    exit(2);
}

static Display *open_display(void) {
    Display *dpy = XOpenDisplay(NULL);
    if (!dpy)
        die("cannot open the display");
    int ev, err, maj, min;
    if (!XTestQueryExtension(dpy, &ev, &err, &maj, &min))
        die("the X server lacks XTEST");
    return dpy;
}

/* CPU time of every thread of a process, in ns (schedstat's first field). */
static long long cpu_ns(int pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/task", pid);
    DIR *dir = opendir(path);
    if (!dir)
        return -1;
    long long total = 0;
    struct dirent *entry;
    while ((entry = readdir(dir))) {
        if (entry->d_name[0] == '.')
            continue;
        char file[320];
        snprintf(file, sizeof file, "/proc/%d/task/%s/schedstat", pid, entry->d_name);
        FILE *f = fopen(file, "r");
        if (!f)
            continue;
        long long ns = 0;
        if (fscanf(f, "%lld", &ns) == 1)
            total += ns;
        fclose(f);
    }
    closedir(dir);
    return total;
}

/* Waits until the process has been quiet for quiet_ms: in that span it used
 * less than 5 % of one core (a program's own periodic timers stay allowed).
 * Gives up at max_ms. Returns when the quiet span began, in ms from the call
 * (max_ms if it never came). */
static double wait_quiet(int pid, double quiet_ms, double max_ms) {
    enum { kSamples = 4096 };
    static double at[kSamples];
    static long long used[kSamples];
    const double start = now_ms();
    int n = 0, oldest = 0;
    for (;;) {
        const double t = now_ms();
        const long long cpu = cpu_ns(pid);
        if (cpu < 0)
            return t - start;
        at[n % kSamples] = t;
        used[n % kSamples] = cpu;
        ++n;
        if (n - oldest > kSamples)
            oldest = n - kSamples;
        /* The newest sample at least quiet_ms old. */
        while (oldest + 1 < n && t - at[(oldest + 1) % kSamples] >= quiet_ms)
            ++oldest;
        const double span = t - at[oldest % kSamples];
        if (span >= quiet_ms && cpu - used[oldest % kSamples] < 0.05 * span * 1e6)
            return at[oldest % kSamples] - start;
        if (t - start >= max_ms)
            return max_ms;
        sleep_ms(span < 20 ? 0.5 : 2);
    }
}

/* ---- start-up ---- */

static int window_name(Display *dpy, Window w, char *out, size_t size) {
    out[0] = 0;
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    Atom netName = XInternAtom(dpy, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = NULL;
    if (XGetWindowProperty(dpy, w, netName, 0, 256, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data && count) {
        snprintf(out, size, "%s", (char *)data);
        XFree(data);
        return 1;
    }
    if (data)
        XFree(data);
    data = NULL;
    if (XGetWindowProperty(dpy, w, XA_WM_NAME, 0, 256, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) == Success &&
        data && count) {
        snprintf(out, size, "%s", (char *)data);
        XFree(data);
        return 1;
    }
    if (data)
        XFree(data);
    return 0;
}

static int error_seen;
static int ignore_errors(Display *dpy, XErrorEvent *e) {
    (void)dpy;
    (void)e;
    error_seen = 1;
    return 0;
}

/* "Painted": the window's pixels in a screenshot are no longer all alike. The
 * server's root is black (-br) and an unpainted window shows its uniform
 * background, so any two different pixels mean that the program drew. */
static int painted(Display *dpy, Window w) {
    XWindowAttributes a;
    error_seen = 0;
    if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable)
        return 0;
    XImage *image = XGetImage(dpy, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    XSync(dpy, False);
    if (!image || error_seen)
        return 0;
    int differs = 0;
    const unsigned long first = XGetPixel(image, 0, 0);
    if (image->bits_per_pixel == 32) {
        for (int y = 0; y < image->height && !differs; ++y) {
            const uint32_t *row = (const uint32_t *)(image->data + (size_t)y * image->bytes_per_line);
            for (int x = 0; x < image->width; ++x)
                if ((row[x] & 0xFFFFFF) != (first & 0xFFFFFF)) {
                    differs = 1;
                    break;
                }
        }
    } else {
        for (int y = 0; y < image->height && !differs; ++y)
            for (int x = 0; x < image->width; ++x)
                if (XGetPixel(image, x, y) != first) {
                    differs = 1;
                    break;
                }
    }
    XDestroyImage(image);
    return differs;
}

/* In the child, before exec: a private mount namespace with the pty bound over
 * /dev/ttyS0 and a private serial lock directory, without any shell. */
static void private_ports(const char *pty, const char *lockdir) {
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0 ||
        mount(pty, "/dev/ttyS0", NULL, MS_BIND, NULL) != 0 ||
        mount(lockdir, "/run/lock", NULL, MS_BIND, NULL) != 0) {
        perror("xhelper: private ports");
        _exit(126);
    }
}

static int cmd_start(int argc, char **argv) {
    const char *pty = NULL, *lockdir = NULL;
    int rest = 4;
    if (argc >= 7 && !strcmp(argv[4], "--ns")) {
        pty = argv[5];
        lockdir = argv[6];
        rest = 7;
    }
    if (argc < rest + 2 || strcmp(argv[rest], "--") != 0)
        die("usage: start TITLE TIMEOUT_MS LOG [--ns PTY LOCKDIR] -- PROGRAM [ARGS...]");
    char **program = argv + rest + 1;
    const char *title = argv[1];
    const double timeout = atof(argv[2]);
    const char *log = argv[3];
    Display *dpy = open_display();
    XSetErrorHandler(ignore_errors);
    int damageEvent, damageError;
    if (!XDamageQueryExtension(dpy, &damageEvent, &damageError))
        die("the X server lacks DAMAGE");
    const Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, SubstructureNotifyMask);
    XSync(dpy, False);

    fflush(stdout);
    const double t0 = now_ms();
    const pid_t pid = fork();
    if (pid < 0)
        die("fork failed");
    if (pid == 0) {
        setpgid(0, 0);
        const int out = open(log, O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        if (in >= 0)
            dup2(in, 0);
        if (pty)
            private_ports(pty, lockdir);
        execvp(program[0], program);
        _exit(127);
    }
    setpgid(pid, pid);

    Window target = 0;
    Damage damage = 0;
    double mapped = -1, paint = -1;
    char name[512] = "";
    const char *fail = NULL;
    const int fd = ConnectionNumber(dpy);
    while (paint < 0) {
        const double elapsed = now_ms() - t0;
        if (elapsed > timeout) {
            fail = "timeout";
            break;
        }
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            fail = "exited";
            break;
        }
        while (XPending(dpy) && paint < 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            Window candidate = 0;
            if (ev.type == MapNotify && ev.xmap.event == root && !ev.xmap.override_redirect)
                candidate = ev.xmap.window;
            else if (ev.type == PropertyNotify && !target)
                candidate = ev.xproperty.window;
            if (candidate && !target) {
                char got[512];
                XWindowAttributes a;
                if (XGetWindowAttributes(dpy, candidate, &a) && a.map_state == IsViewable) {
                    if (window_name(dpy, candidate, got, sizeof got) && strstr(got, title)) {
                        target = candidate;
                        mapped = now_ms() - t0;
                        snprintf(name, sizeof name, "%s", got);
                        damage = XDamageCreate(dpy, target, XDamageReportNonEmpty);
                        XSync(dpy, False);
                        if (painted(dpy, target))
                            paint = now_ms() - t0;
                    } else if (ev.type == MapNotify) {
                        /* A name may come after the map. */
                        XSelectInput(dpy, candidate, PropertyChangeMask);
                    }
                }
            } else if (target && ev.type == damageEvent + XDamageNotify) {
                XDamageSubtract(dpy, damage, None, None);
                if (painted(dpy, target))
                    paint = now_ms() - t0;
            }
        }
        if (paint >= 0)
            break;
        /* Wake for X events, and every 5 ms to look again in any case. */
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(fd, &fds);
        struct timeval tv = {0, 5000};
        select(fd + 1, &fds, NULL, NULL, &tv);
        if (target && paint < 0 && painted(dpy, target))
            paint = now_ms() - t0;
    }
    if (fail)
        printf("pid=%d fail=%s\n", (int)pid, fail);
    else
        printf("pid=%d map_ms=%.3f paint_ms=%.3f cpu_ms=%.3f win=0x%lx name=%s\n", (int)pid, mapped,
               paint, cpu_ns(pid) / 1e6, target, name);
    fflush(stdout);
    if (damage)
        XDamageDestroy(dpy, damage);
    XCloseDisplay(dpy);

    /* Keep the program until told otherwise (standard input closes). */
    char buffer[256];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    kill(-pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return 0;
        sleep_ms(10);
    }
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
    return 0;
}

/* ---- input ---- */

static void window_origin(Display *dpy, Window w, int *x, int *y) {
    Window child;
    if (!XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, x, y, &child))
        die("no such window");
}

static void click(Display *dpy, Window w, int x, int y) {
    int ox, oy;
    window_origin(dpy, w, &ox, &oy);
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), ox + x, oy + y, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XSync(dpy, False);
}

static KeyCode keycode_for(Display *dpy, const char *name) {
    KeySym sym = XStringToKeysym(name);
    if (sym == NoSymbol)
        die("unknown key name");
    KeyCode code = XKeysymToKeycode(dpy, sym);
    if (!code)
        die("no key code for a key");
    return code;
}

static KeyCode keycode_for_char(Display *dpy, char c) {
    char name[2] = {c, 0};
    if (c == ' ')
        return keycode_for(dpy, "space");
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
        die("only lower-case letters, digits and spaces can be typed");
    return keycode_for(dpy, name);
}

static void type_text(Display *dpy, const char *text) {
    for (const char *c = text; *c; ++c) {
        const KeyCode code = keycode_for_char(dpy, *c);
        XTestFakeKeyEvent(dpy, code, True, CurrentTime);
        XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    }
    XSync(dpy, False);
}

/* "ctrl+v", "Return", "shift+Insert" */
static void press_keys(Display *dpy, const char *keys) {
    char copy[128];
    snprintf(copy, sizeof copy, "%s", keys);
    KeyCode mods[4];
    int nmods = 0;
    char *part = copy, *plus;
    while ((plus = strchr(part, '+'))) {
        *plus = 0;
        const char *mod = !strcmp(part, "ctrl") ? "Control_L" : !strcmp(part, "shift") ? "Shift_L" : part;
        if (nmods < 4)
            mods[nmods++] = keycode_for(dpy, mod);
        part = plus + 1;
    }
    const KeyCode code = keycode_for(dpy, part);
    for (int i = 0; i < nmods; ++i)
        XTestFakeKeyEvent(dpy, mods[i], True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    for (int i = nmods - 1; i >= 0; --i)
        XTestFakeKeyEvent(dpy, mods[i], False, CurrentTime);
    XSync(dpy, False);
}

static void drain(int fd) {
    char buffer[65536];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
}

/* Reads until want bytes came, timeout_ms passed, or nothing came for gap_ms;
 * returns the count, and the time of the last byte in *last. */
static long read_bytes(int fd, long want, double timeout_ms, double gap_ms, double *last) {
    char buffer[65536];
    long got = 0;
    const double start = now_ms();
    while (got < want) {
        double left = timeout_ms - (now_ms() - start);
        if (got > 0 && gap_ms - (now_ms() - *last) < left)
            left = gap_ms - (now_ms() - *last);
        if (left <= 0)
            break;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, (int)left + 1) <= 0)
            continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            got += n;
            *last = now_ms();
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            break;
        }
    }
    return got;
}

static int cmd_sends(int argc, char **argv) {
    if (argc != 7)
        die("usage: sends WIN FD PID COUNT TEXT AFTER");
    Display *dpy = open_display();
    const Window w = strtoul(argv[1], NULL, 0);
    const int fd = atoi(argv[2]);
    const int pid = atoi(argv[3]);
    const int count = atoi(argv[4]);
    const char *text = argv[5];
    const long after = atol(argv[6]);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const KeyCode enter = keycode_for(dpy, "Return");
    (void)w;
    for (int i = 0; i < count; ++i) {
        type_text(dpy, text);
        wait_quiet(pid, 3, 2000); /* the keys have been handled */
        drain(fd);
        const double t0 = now_ms();
        XTestFakeKeyEvent(dpy, enter, True, CurrentTime);
        XFlush(dpy);
        struct pollfd p = {fd, POLLIN, 0};
        const int ready = poll(&p, 1, 5000);
        const double t1 = now_ms();
        XTestFakeKeyEvent(dpy, enter, False, CurrentTime);
        XFlush(dpy);
        if (ready <= 0) {
            printf("%d fail no-byte\n", i);
            fflush(stdout);
            return 1;
        }
        double last = t1;
        const long got = read_bytes(fd, after, 5000, 5000, &last);
        if (got < after) {
            printf("%d fail short %ld/%ld\n", i, got, after);
            fflush(stdout);
            return 1;
        }
        printf("%d %.1f %lld\n", i, (t1 - t0) * 1000.0, cpu_ns(pid));
    }
    fflush(stdout);
    XCloseDisplay(dpy);
    return 0;
}

/* Reads as a UART at rate bytes/s would drain the line: a few bytes at a time,
 * never ahead of the clock. Stops at want bytes, at timeout_ms, or when
 * nothing came for gap_ms although the reader was ready for it. */
static long read_paced(int fd, long want, double rate, double timeout_ms, double gap_ms,
                       double *last) {
    char buffer[4096];
    long got = 0;
    double credit = 0;
    const double start = now_ms();
    double tick = start, waiting_since = start;
    while (got < want && now_ms() - start < timeout_ms) {
        sleep_ms(5);
        const double t = now_ms();
        credit += rate * (t - tick) / 1000.0;
        tick = t;
        const double cap = 16 + rate * 0.005; /* a FIFO's worth: no bursts */
        if (credit > cap)
            credit = cap;
        if (credit < 1)
            continue;
        const ssize_t n = read(fd, buffer, (size_t)credit < sizeof buffer ? (size_t)credit : sizeof buffer);
        if (n > 0) {
            got += n;
            credit -= n;
            *last = t;
            waiting_since = t;
        } else if (t - waiting_since > gap_ms) {
            break;
        }
    }
    return got;
}

static int cmd_longsend(int argc, char **argv) {
    if (argc != 6 && argc != 7)
        die("usage: longsend WIN FD PID EXPECT TIMEOUT_MS [RATE]");
    const double rate = argc == 7 ? atof(argv[6]) : 0;
    Display *dpy = open_display();
    const int fd = atoi(argv[2]);
    const int pid = atoi(argv[3]);
    const long expect = atol(argv[4]);
    const double timeout = atof(argv[5]);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    drain(fd);
    const KeyCode enter = keycode_for(dpy, "Return");
    const double t0 = now_ms();
    XTestFakeKeyEvent(dpy, enter, True, CurrentTime);
    XFlush(dpy);
    struct pollfd p = {fd, POLLIN, 0};
    double first = -1, last = -1;
    if (poll(&p, 1, (int)timeout) > 0)
        first = now_ms() - t0;
    XTestFakeKeyEvent(dpy, enter, False, CurrentTime);
    XFlush(dpy);
    long got = 0;
    if (first >= 0) {
        double at = t0 + first;
        got = rate > 0 ? read_paced(fd, expect, rate, timeout, 3000, &at)
                       : read_bytes(fd, expect, timeout, 2000, &at);
        last = at - t0;
    }
    /* busy: from Return until the program's first 200 ms under 5 % CPU. */
    const double waitStart = now_ms();
    const double busy = waitStart - t0 + wait_quiet(pid, 200, 30000);
    printf("first_ms=%.3f last_ms=%.3f bytes=%ld busy_ms=%.1f\n", first, last, got, busy);
    XCloseDisplay(dpy);
    return 0;
}

/* A message box over the main window: the topmost other viewable top-level. */
static int cmd_dismiss(Window main_window) {
    Display *dpy = open_display();
    XSetErrorHandler(ignore_errors);
    Window root, parent, *children = NULL;
    unsigned int n = 0;
    XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n);
    Window box = 0;
    for (int i = (int)n - 1; i >= 0 && !box; --i) {
        XWindowAttributes a;
        if (children[i] == main_window || !XGetWindowAttributes(dpy, children[i], &a))
            continue;
        if (a.map_state == IsViewable && !a.override_redirect && a.width > 20 && a.height > 20)
            box = children[i];
    }
    if (children)
        XFree(children);
    if (!box) {
        printf("none\n");
        return 0;
    }
    char name[512];
    window_name(dpy, box, name, sizeof name);
    XWindowAttributes a;
    XGetWindowAttributes(dpy, box, &a);
    int ox, oy;
    window_origin(dpy, box, &ox, &oy);
    /* No window manager: the keyboard follows the pointer. */
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), ox + a.width / 2, oy + a.height / 2, CurrentTime);
    XSync(dpy, False);
    press_keys(dpy, "Return");
    printf("%s\n", name[0] ? name : "(no name)");
    XCloseDisplay(dpy);
    return 0;
}

int main(int argc, char **argv) {
    if (argc < 2)
        die("usage: xhelper start|click|key|sends|longsend|quiet ...");
    const char *cmd = argv[1];
    if (!strcmp(cmd, "start"))
        return cmd_start(argc - 1, argv + 1);
    if (!strcmp(cmd, "sends"))
        return cmd_sends(argc - 1, argv + 1);
    if (!strcmp(cmd, "longsend"))
        return cmd_longsend(argc - 1, argv + 1);
    if (!strcmp(cmd, "click") && argc == 5) {
        Display *dpy = open_display();
        click(dpy, strtoul(argv[2], NULL, 0), atoi(argv[3]), atoi(argv[4]));
        XCloseDisplay(dpy);
        return 0;
    }
    if (!strcmp(cmd, "key") && argc == 4) {
        Display *dpy = open_display();
        press_keys(dpy, argv[3]);
        XCloseDisplay(dpy);
        return 0;
    }
    if (!strcmp(cmd, "dismiss") && argc == 3)
        return cmd_dismiss(strtoul(argv[2], NULL, 0));
    if (!strcmp(cmd, "quiet") && argc == 5) {
        wait_quiet(atoi(argv[2]), atof(argv[3]), atof(argv[4]));
        return 0;
    }
    die("unknown command or wrong arguments");
    return 2;
}
