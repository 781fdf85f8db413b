/* peak REPORT PROGRAM [ARGUMENT...]
 *
 * Runs PROGRAM with its arguments (standard streams inherited), waits for
 * it and writes to the file REPORT one line: its wall time in seconds and
 * its peak resident memory in KiB. Exits with the program's status (128 +
 * signal when it was killed).
 *
 * The benchmarks start every measured process through this small static
 * program rather than straight from Python: the peak that the kernel keeps
 * for a process includes the pages of the process it was forked from, so a
 * child of the benchmark's interpreter would never show less than the
 * interpreter's own memory.
 */
#define _GNU_SOURCE
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 3) {
        fputs("usage: peak REPORT PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t child = fork();
    if (child < 0) {
        perror("peak: fork");
        return 2;
    }
    if (child == 0) {
        execvp(argv[2], argv + 2);
        perror(argv[2]);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) < 0) {
        perror("peak: wait4");
        return 2;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    double seconds = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
    FILE *report = fopen(argv[1], "w");
    if (report == NULL) {
        perror(argv[1]);
        return 2;
    }
    fprintf(report, "%.6f %ld\n", seconds, usage.ru_maxrss);
    if (fclose(report) != 0) {
        perror(argv[1]);
        return 2;
    }
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
