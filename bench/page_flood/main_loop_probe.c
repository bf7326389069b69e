/* How long a window's main loop keeps it waiting: pings the window with the
 * window manager's _NET_WM_PING over and over (the toolkit answers it from
 * its main loop, as it handles input) and reports the longest wait for an
 * answer, i.e. the longest stretch in which the window would not have taken
 * a key or a click.
 *
 *   main_loop_probe <window id> <seconds>
 *
 * runs until <seconds> have passed or standard input is closed, then prints
 * one line: "longest_ms=<ms> pings=<count> unanswered=<0 or 1>". A ping still
 * unanswered at the end counts with the time it has waited. */

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: main_loop_probe <window id> <seconds>\n");
        return 2;
    }
    const Window window = (Window)strtoul(argv[1], NULL, 0);
    const double seconds = atof(argv[2]);
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "main_loop_probe: no display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    /* The answer goes to the root window, to whoever listens there. */
    XSelectInput(display, root, SubstructureNotifyMask);

    const double end = now_ms() + seconds * 1e3;
    double longest = 0;
    long pings = 0;
    int unanswered = 0;
    long stamp = 1;
    struct pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    int input_open = 1;
    while (now_ms() < end && input_open) {
        XEvent event = {0};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long)ping;
        event.xclient.data.l[1] = ++stamp;
        event.xclient.data.l[2] = (long)window;
        const double sent = now_ms();
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
        int answered = 0;
        while (!answered) {
            while (XPending(display)) {
                XEvent reply;
                XNextEvent(display, &reply);
                if (reply.type == ClientMessage && reply.xclient.message_type == protocols &&
                    (Atom)reply.xclient.data.l[0] == ping && reply.xclient.data.l[1] == stamp)
                    answered = 1;
            }
            if (answered) break;
            const double left = end - now_ms();
            if (left <= 0) break;
            fds[0].revents = fds[1].revents = 0;
            poll(fds, input_open ? 2 : 1, left < 100 ? (int)left + 1 : 100);
            if (fds[1].revents) {
                char buffer[64];
                if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) input_open = 0;
            }
            if (!input_open) break;
        }
        const double waited = now_ms() - sent;
        if (waited > longest) longest = waited;
        if (!answered) {
            unanswered = 1;
            break;
        }
        ++pings;
        /* A short pause, in which the end of standard input is noticed. */
        struct pollfd input = {STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, 2) > 0) {
            char buffer[64];
            if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) input_open = 0;
        }
    }
    printf("longest_ms=%.1f pings=%ld unanswered=%d\n", longest, pings, unanswered);
    XCloseDisplay(display);
    return 0;
}
