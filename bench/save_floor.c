/* The least a crash-safe replacement of a file costs: write the bytes to a temporary file beside
 * it, fsync, close and rename over the target. Reads SOURCE once, then replaces TARGET with its
 * bytes ITERATIONS times and prints the wall time of each replacement in microseconds, one a line.
 *
 * Usage: save_floor SOURCE TARGET ITERATIONS */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static double wallSeconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static int writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t done = write(fd, data, size);
        if (done <= 0) {
            return -1;
        }
        data += done;
        size -= (size_t)done;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s SOURCE TARGET ITERATIONS\n", argv[0]);
        return 2;
    }
    const int source = open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (source < 0 || fstat(source, &info) != 0) {
        perror(argv[1]);
        return 1;
    }
    const size_t size = (size_t)info.st_size;
    char* bytes = malloc(size + 1);
    if (read(source, bytes, size + 1) != (ssize_t)size) {
        fprintf(stderr, "%s: short read\n", argv[1]);
        return 1;
    }
    close(source);

    const size_t targetLength = strlen(argv[2]);
    char* temporary = malloc(targetLength + 5);
    memcpy(temporary, argv[2], targetLength);
    memcpy(temporary + targetLength, ".tmp", 5);
    const long iterations = atol(argv[3]);
    for (long i = 0; i < iterations; ++i) {
        const double start = wallSeconds();
        const int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 || writeAll(fd, bytes, size) != 0 || fsync(fd) != 0 || close(fd) != 0 ||
            rename(temporary, argv[2]) != 0) {
            perror(temporary);
            return 1;
        }
        printf("%.1f\n", (wallSeconds() - start) * 1e6);
    }
    free(temporary);
    free(bytes);
    return 0;
}
