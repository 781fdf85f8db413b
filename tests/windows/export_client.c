/* export_client: a small program bound to the KSPACK16 library through
 * include/kspack16.h alone (on Windows through the import library of
 * KSPACK16.DLL, natively through libkspack16.so). It calls the exports named
 * on its command line and prints one line per call with the result, so that
 * a driver can run the native and the Windows build on the same inputs and
 * compare what they print and write.
 *
 *   export_client started                    prints "started" (the program loaded)
 *   export_client unzip SOURCE DESTINATION   UNZIP
 *   export_client zip SOURCE DESTINATION LEVEL
 *   export_client threads LEVEL [zip|unzip SOURCE DESTINATION]...
 *                                            each ZIP (at LEVEL) or UNZIP on a thread of its own,
 *                                            all started before any is waited for
 *   export_client cab-create CABINET SLOTS [ID PATH OFFSET LENGTH]...
 *   export_client cab-extract CABINET [ID DESTINATION APPEND]...
 *
 * Numbers are accepted in decimal or 0x hex. Exit status 0 when every call
 * returned 0 (CABOPEN: a handle), 1 otherwise, 2 for a malformed command line.
 */
#include <kspack16.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

static long parse_number(const char *text)
{
    return (long)strtoll(text, NULL, 0);
}

static int usage(void)
{
    fprintf(stderr, "export_client: malformed command line\n");
    return 2;
}

static int run_unzip(int argc, char **argv)
{
    if (argc != 2)
        return usage();
    uint16_t status = UNZIP(argv[0], argv[1]);
    printf("UNZIP %u\n", (unsigned)status);
    return status == 0 ? 0 : 1;
}

static int run_zip(int argc, char **argv)
{
    if (argc != 3)
        return usage();
    uint16_t status = ZIP(argv[0], argv[1], (int16_t)parse_number(argv[2]));
    printf("ZIP %u\n", (unsigned)status);
    return status == 0 ? 0 : 1;
}

/* One call of the threads command. */
typedef struct ThreadJob {
    int is_zip;  /* 1: ZIP, 0: UNZIP */
    const char *source;
    const char *destination;
    int16_t level;
    uint16_t status;
} ThreadJob;

#define MAX_THREAD_JOBS 16

#if defined(_WIN32)
static DWORD WINAPI run_thread_job(void *argument)
#else
static void *run_thread_job(void *argument)
#endif
{
    ThreadJob *job = (ThreadJob *)argument;
    job->status = job->is_zip ? ZIP(job->source, job->destination, job->level)
                              : UNZIP(job->source, job->destination);
    return 0;
}

/* Starts every job before waiting for any, so that the calls overlap and the
 * library's lock has to make them take turns. */
static int run_threads(int argc, char **argv)
{
    int count = (argc - 1) / 3;
    if (argc < 4 || (argc - 1) % 3 != 0 || count > MAX_THREAD_JOBS)
        return usage();
    ThreadJob jobs[MAX_THREAD_JOBS];
#if defined(_WIN32)
    HANDLE threads[MAX_THREAD_JOBS];
#else
    pthread_t threads[MAX_THREAD_JOBS];
#endif
    for (int i = 0; i < count; ++i) {
        const char *operation = argv[1 + 3 * i];
        if (strcmp(operation, "zip") != 0 && strcmp(operation, "unzip") != 0)
            return usage();
        jobs[i].is_zip = strcmp(operation, "zip") == 0;
        jobs[i].source = argv[2 + 3 * i];
        jobs[i].destination = argv[3 + 3 * i];
        jobs[i].level = (int16_t)parse_number(argv[0]);
        jobs[i].status = 0xFFFF;
    }
    for (int i = 0; i < count; ++i) {
#if defined(_WIN32)
        threads[i] = CreateThread(NULL, 0, run_thread_job, &jobs[i], 0, NULL);
        if (threads[i] == NULL)
            return 2;
#else
        if (pthread_create(&threads[i], NULL, run_thread_job, &jobs[i]) != 0)
            return 2;
#endif
    }
    int failed = 0;
    for (int i = 0; i < count; ++i) {
#if defined(_WIN32)
        WaitForSingleObject(threads[i], INFINITE);
        CloseHandle(threads[i]);
#else
        pthread_join(threads[i], NULL);
#endif
        printf("%s %u\n", jobs[i].is_zip ? "ZIP" : "UNZIP", (unsigned)jobs[i].status);
        failed |= jobs[i].status != 0;
    }
    return failed;
}

static int run_cab_create(int argc, char **argv)
{
    if (argc < 2 || (argc - 2) % 4 != 0)
        return usage();
    CabinetHandle *cabinet = CABOPEN(argv[0], (int16_t)parse_number(argv[1]));
    printf("CABOPEN %s\n", cabinet ? "handle" : "null");
    if (cabinet == NULL)
        return 1;
    int failed = 0;
    for (int i = 2; i < argc; i += 4) {
        uint16_t status = CABINSERTFILE(cabinet, (uint32_t)parse_number(argv[i]), argv[i + 1],
                                        (int32_t)parse_number(argv[i + 2]),
                                        (int32_t)parse_number(argv[i + 3]));
        printf("CABINSERTFILE %u\n", (unsigned)status);
        failed |= status != 0;
    }
    uint16_t status = CABCLOSE(cabinet);
    printf("CABCLOSE %u\n", (unsigned)status);
    return failed || status != 0;
}

static int run_cab_extract(int argc, char **argv)
{
    if (argc < 1 || (argc - 1) % 3 != 0)
        return usage();
    CabinetHandle *cabinet = CABOPEN(argv[0], 0);
    printf("CABOPEN %s\n", cabinet ? "handle" : "null");
    if (cabinet == NULL)
        return 1;
    int failed = 0;
    for (int i = 1; i < argc; i += 3) {
        uint16_t status = CABREADFILE(cabinet, (uint32_t)parse_number(argv[i]), argv[i + 1],
                                      (int32_t)parse_number(argv[i + 2]));
        printf("CABREADFILE %u\n", (unsigned)status);
        failed |= status != 0;
    }
    uint16_t status = CABCLOSE(cabinet);
    printf("CABCLOSE %u\n", (unsigned)status);
    return failed || status != 0;
}

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    const char *command = argv[1];
    int rest = argc - 2;
    char **args = argv + 2;
    if (strcmp(command, "started") == 0) {
        printf("started\n");
        return 0;
    }
    if (strcmp(command, "unzip") == 0)
        return run_unzip(rest, args);
    if (strcmp(command, "zip") == 0)
        return run_zip(rest, args);
    if (strcmp(command, "threads") == 0)
        return run_threads(rest, args);
    if (strcmp(command, "cab-create") == 0)
        return run_cab_create(rest, args);
    if (strcmp(command, "cab-extract") == 0)
        return run_cab_extract(rest, args);
    return usage();
}
