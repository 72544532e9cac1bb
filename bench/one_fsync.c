/* What a start that writes one log line to the disk cannot go below: /bin/true plus one
 * open/append/fsync/close of a line of LENGTH bytes (the newline included).
 *
 * Usage: one_fsync FILE LENGTH */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s FILE LENGTH\n", argv[0]);
        return 2;
    }
    const size_t length = (size_t)atol(argv[2]);
    char line[4096];
    if (length == 0 || length > sizeof line) {
        fprintf(stderr, "LENGTH must be 1 to %zu\n", sizeof line);
        return 2;
    }
    memset(line, 'x', length - 1);
    line[length - 1] = '\n';
    const int fd = open(argv[1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, line, length) != (ssize_t)length || fsync(fd) != 0) {
        perror(argv[1]);
        return 1;
    }
    return close(fd) == 0 ? 0 : 1;
}
