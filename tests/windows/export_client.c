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
 *   export_client cab-create CABINET SLOTS [ID PATH OFFSET LENGTH]...
 *   export_client cab-extract CABINET [ID DESTINATION APPEND]...
 *
 * Numbers are accepted in decimal or 0x hex. Exit status 0 when every call
 * returned 0 (CABOPEN: a handle), 1 otherwise, 2 for a malformed command line.
 * Only the exports that this build of the library has are compiled in: the
 * build defines KSPACK_HAVE_ZIP, KSPACK_HAVE_UNZIP and KSPACK_HAVE_CABINET.
 */
#include <kspack16.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static long parse_number(const char *text)
{
    return (long)strtoll(text, NULL, 0);
}

static int usage(void)
{
    fprintf(stderr, "export_client: malformed command line\n");
    return 2;
}

#ifdef KSPACK_HAVE_UNZIP
static int run_unzip(int argc, char **argv)
{
    if (argc != 2)
        return usage();
    uint16_t status = UNZIP(argv[0], argv[1]);
    printf("UNZIP %u\n", (unsigned)status);
    return status == 0 ? 0 : 1;
}
#endif

#ifdef KSPACK_HAVE_ZIP
static int run_zip(int argc, char **argv)
{
    if (argc != 3)
        return usage();
    uint16_t status = ZIP(argv[0], argv[1], (int16_t)parse_number(argv[2]));
    printf("ZIP %u\n", (unsigned)status);
    return status == 0 ? 0 : 1;
}
#endif

#ifdef KSPACK_HAVE_CABINET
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
#endif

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
#ifdef KSPACK_HAVE_UNZIP
    if (strcmp(command, "unzip") == 0)
        return run_unzip(rest, args);
#endif
#ifdef KSPACK_HAVE_ZIP
    if (strcmp(command, "zip") == 0)
        return run_zip(rest, args);
#endif
#ifdef KSPACK_HAVE_CABINET
    if (strcmp(command, "cab-create") == 0)
        return run_cab_create(rest, args);
    if (strcmp(command, "cab-extract") == 0)
        return run_cab_extract(rest, args);
#endif
    (void)rest;
    (void)args;
    return usage();
}
