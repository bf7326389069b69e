/* The floor for a second launch: the least a program can do to hand its
 * working directory and command line to the app's listening socket, in the
 * same bytes as the app's handoff (directory, two NUL bytes, arguments with
 * the program path joined by NUL). No checks, no conversions. */
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    static char message[65536];
    size_t size = 0;
    if (getcwd(message, sizeof(message) - 2) != NULL) size = strlen(message);
    message[size++] = '\0';
    message[size++] = '\0';
    for (int i = 0; i < argc; ++i) {
        size_t n = strlen(argv[i]);
        if (size + n + 1 > sizeof(message)) return 2;
        if (i > 0) message[size++] = '\0';
        memcpy(message + size, argv[i], n);
        size += n;
    }
    struct sockaddr_un address;
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, "/tmp/com_brellic_korvane_si.sock");
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof(address)) != 0) return 1;
    if (send(fd, message, size, MSG_NOSIGNAL) != (ssize_t)size) return 1;
    close(fd);
    return 0;
}
