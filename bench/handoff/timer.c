/* Times second launches against a running first copy.
 *
 *   handoff_timer exit <runs> <ours> <floor> [args...]
 *     exec to exit of each program, alternately, <runs> times each; prints
 *     "exit <name> <median ms> <p90 ms> <failures>".
 *   handoff_timer focus <window> <runs> <ours> <floor> [args...]
 *     with the window minimized and another window active, exec of the
 *     program to the window manager naming <window> the active window
 *     (_NET_ACTIVE_WINDOW); prints "focus <name> <median ms> <p90 ms> <failures>".
 *
 * Every program is started with the same argument vector, argv[0] included. */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int compare(const void* a, const void* b)
{
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

static void report(const char* what, const char* name, double* samples, int count, int failures)
{
    qsort(samples, (size_t)count, sizeof(double), compare);
    double median = count ? samples[count / 2] : -1;
    double p90 = count ? samples[(count * 9) / 10 < count ? (count * 9) / 10 : count - 1] : -1;
    printf("%s %s %.3f %.3f %d\n", what, name, median, p90, failures);
    fflush(stdout);
}

static pid_t start(const char* path, char** argv)
{
    pid_t pid;
    if (posix_spawn(&pid, path, NULL, NULL, argv, environ) != 0) return -1;
    return pid;
}

static int finish(pid_t pid)
{
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

/* ---- exec to exit ---- */

static int time_exit(int runs, char** programs, char** args)
{
    double* samples[2] = {calloc((size_t)runs, sizeof(double)), calloc((size_t)runs, sizeof(double))};
    int counts[2] = {0, 0}, failures[2] = {0, 0};
    for (int r = 0; r < runs * 2; ++r) {
        int which = r % 2;
        args[0] = programs[which];
        double t0 = now_ms();
        int status = finish(start(programs[which], args));
        double t1 = now_ms();
        if (status == 0)
            samples[which][counts[which]++] = t1 - t0;
        else
            failures[which]++;
        usleep(2000); /* let the first copy serve it before the next */
    }
    report("exit", "ours", samples[0], counts[0], failures[0]);
    report("exit", "floor", samples[1], counts[1], failures[1]);
    return 0;
}

/* ---- exec to focus ---- */

static Window active_window(Display* d, Atom active)
{
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = NULL;
    Window w = 0;
    if (XGetWindowProperty(d, DefaultRootWindow(d), active, 0, 1, False, XA_WINDOW, &type, &format, &n, &after,
                           &data) == Success &&
        data != NULL && n == 1)
        w = *(Window*)data;
    if (data) XFree(data);
    return w;
}

static int map_state(Display* d, Window w)
{
    XWindowAttributes a;
    return XGetWindowAttributes(d, w, &a) ? a.map_state : -1;
}

/* Waits until `done` holds, reading events as they come; false on timeout. */
static int wait_for(Display* d, int (*done)(Display*, Window, Atom), Window w, Atom a, double limit_ms)
{
    double end = now_ms() + limit_ms;
    while (!done(d, w, a)) {
        if (now_ms() > end) return 0;
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
        }
        if (done(d, w, a)) break;
        /* PropertyNotify on the root wakes us; a short sleep bounds the wait. */
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(ConnectionNumber(d), &fds);
        struct timeval tv = {0, 1000};
        select(ConnectionNumber(d) + 1, &fds, NULL, NULL, &tv);
    }
    return 1;
}

static int is_active(Display* d, Window w, Atom a)
{
    return active_window(d, a) == w;
}
static int is_unmapped(Display* d, Window w, Atom a)
{
    (void)a;
    return map_state(d, w) == IsUnmapped && active_window(d, XInternAtom(d, "_NET_ACTIVE_WINDOW", False)) != w;
}

static int time_focus(Window target, int runs, char** programs, char** args)
{
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "handoff_timer: no display\n");
        return 1;
    }
    Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask);
    double* samples[2] = {calloc((size_t)runs, sizeof(double)), calloc((size_t)runs, sizeof(double))};
    int counts[2] = {0, 0}, failures[2] = {0, 0};
    for (int r = 0; r < runs * 2; ++r) {
        int which = r % 2;
        XIconifyWindow(d, target, DefaultScreen(d));
        XFlush(d);
        if (!wait_for(d, is_unmapped, target, active, 5000)) {
            failures[which]++;
            continue;
        }
        usleep(20000);
        args[0] = programs[which];
        double t0 = now_ms();
        pid_t pid = start(programs[which], args);
        int ok = wait_for(d, is_active, target, active, 5000);
        double t1 = now_ms();
        if (finish(pid) != 0 || !ok)
            failures[which]++;
        else
            samples[which][counts[which]++] = t1 - t0;
    }
    report("focus", "ours", samples[0], counts[0], failures[0]);
    report("focus", "floor", samples[1], counts[1], failures[1]);
    XCloseDisplay(d);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc >= 5 && strcmp(argv[1], "exit") == 0) {
        char* programs[2] = {argv[3], argv[4]};
        return time_exit(atoi(argv[2]), programs, argv + 4);
    }
    if (argc >= 6 && strcmp(argv[1], "focus") == 0) {
        char* programs[2] = {argv[4], argv[5]};
        return time_focus((Window)strtoul(argv[2], NULL, 0), atoi(argv[3]), programs, argv + 5);
    }
    fprintf(stderr, "usage: handoff_timer exit <runs> <ours> <floor> [args...]\n"
                    "       handoff_timer focus <window> <runs> <ours> <floor> [args...]\n");
    return 2;
}
