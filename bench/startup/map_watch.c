/* Watches the window manager's list of managed windows (_NET_CLIENT_LIST on
 * the root window) and prints one line for every window that joins it:
 *
 *   MAPPED <window id> <_NET_WM_PID or 0> <CLOCK_MONOTONIC ms>
 *
 * The time is when the list change reached us: the window manager adds a
 * window when it takes it on, on the client's map request, so this is the
 * moment a user would see the window appear. Prints "READY" once it watches.
 * Runs until its standard input closes or it is killed. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static unsigned long read_list(Display* d, Atom list, Window** out)
{
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = NULL;
    *out = NULL;
    if (XGetWindowProperty(d, DefaultRootWindow(d), list, 0, 4096, False, XA_WINDOW, &type, &format, &n, &after,
                           &data) != Success ||
        data == NULL)
        return 0;
    *out = (Window*)data;
    return n;
}

static unsigned long window_pid(Display* d, Window w, Atom pid_atom)
{
    Atom type;
    int format;
    unsigned long n = 0, after, pid = 0;
    unsigned char* data = NULL;
    if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
        data != NULL && n == 1)
        pid = *(unsigned long*)data;
    if (data) XFree(data);
    return pid;
}

static int known(const Window* seen, unsigned long count, Window w)
{
    for (unsigned long i = 0; i < count; ++i)
        if (seen[i] == w) return 1;
    return 0;
}

int main(void)
{
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "map_watch: no display\n");
        return 1;
    }
    Atom list = XInternAtom(d, "_NET_CLIENT_LIST", False);
    Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
    XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask);

    /* Windows managed before we started are not news. */
    Window* seen = NULL;
    unsigned long seen_count = read_list(d, list, &seen);
    printf("READY\n");
    fflush(stdout);

    struct pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type != PropertyNotify || e.xproperty.atom != list) continue;
            const double at = now_ms();
            Window* current = NULL;
            unsigned long count = read_list(d, list, &current);
            for (unsigned long i = 0; i < count; ++i)
                if (!known(seen, seen_count, current[i]))
                    printf("MAPPED 0x%lx %lu %.3f\n", current[i], window_pid(d, current[i], pid_atom), at);
            fflush(stdout);
            if (seen) XFree(seen);
            seen = current;
            seen_count = count;
        }
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buf[64];
            if (read(STDIN_FILENO, buf, sizeof buf) <= 0) break;
        }
    }
    XCloseDisplay(d);
    return 0;
}
