/* The least work the kernel allows for one read of the installed-tool catalogue: list the folder,
 * then open (relative to the folder's descriptor), fstat, read and close each file in it. Prints
 * the CPU time (user + system) of one pass in microseconds, measured over ITERATIONS passes.
 *
 * Usage: catalogue_floor FOLDER ITERATIONS */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static double cpuSeconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* One pass; answers the number of bytes read, or -1. */
static long readCatalogue(const char* folder, char** buffer, size_t* capacity) {
    DIR* listing = opendir(folder);
    if (listing == NULL) {
        return -1;
    }
    const int folderFd = dirfd(listing);
    long total = 0;
    struct dirent* entry;
    while ((entry = readdir(listing)) != NULL) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const int fd = openat(folderFd, entry->d_name, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat info;
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            const size_t size = (size_t)info.st_size;
            if (size + 1 > *capacity) {
                *capacity = size + 1;
                *buffer = realloc(*buffer, *capacity);
            }
            const ssize_t got = read(fd, *buffer, size + 1);
            if (got > 0) {
                total += got;
            }
        }
        close(fd);
    }
    closedir(listing);
    return total;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s FOLDER ITERATIONS\n", argv[0]);
        return 2;
    }
    const long iterations = atol(argv[2]);
    size_t capacity = 65536;
    char* buffer = malloc(capacity);
    if (readCatalogue(argv[1], &buffer, &capacity) <= 0) {
        fprintf(stderr, "%s: nothing to read\n", argv[1]);
        return 1;
    }
    const double start = cpuSeconds();
    for (long i = 0; i < iterations; ++i) {
        if (readCatalogue(argv[1], &buffer, &capacity) < 0) {
            perror(argv[1]);
            return 1;
        }
    }
    printf("%.3f\n", (cpuSeconds() - start) / (double)iterations * 1e6);
    free(buffer);
    return 0;
}
