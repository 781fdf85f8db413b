/* A program that uses an installed KSPACK16 as any client would: compresses
 * a file with ZIP, expands it with UNZIP, stores it in a cabinet and reads
 * it back, and compares the bytes. Prints "client ok" and exits 0 when all
 * of that worked. Usage: client WORK_DIRECTORY */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <kspack16.h>

static char path_buffer[4][4096];

static const char *in_dir(int slot, const char *dir, const char *name)
{
    snprintf(path_buffer[slot], sizeof path_buffer[slot], "%s/%s", dir, name);
    return path_buffer[slot];
}

static int same_contents(const char *a, const char *b)
{
    FILE *fa = fopen(a, "rb"), *fb = fopen(b, "rb");
    int same = fa != NULL && fb != NULL;
    while (same) {
        int ca = fgetc(fa), cb = fgetc(fb);
        if (ca != cb)
            same = 0;
        if (ca == EOF || cb == EOF)
            break;
    }
    if (fa)
        fclose(fa);
    if (fb)
        fclose(fb);
    return same;
}

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    const char *dir = argv[1];
    const char *plain = in_dir(0, dir, "plain.txt");
    FILE *f = fopen(plain, "wb");
    if (f == NULL)
        return 1;
    for (int i = 0; i < 2000; ++i)
        fprintf(f, "line %d of a file that an installer would carry\n", i % 37);
    fclose(f);

    uint16_t status = ZIP(plain, in_dir(1, dir, "plain.gz"), 9);
    if (status != KSPACK_OK) {
        printf("ZIP %u\n", (unsigned)status);
        return 1;
    }
    status = UNZIP(in_dir(1, dir, "plain.gz"), in_dir(2, dir, "expanded.txt"));
    if (status != KSPACK_OK || !same_contents(plain, in_dir(2, dir, "expanded.txt"))) {
        printf("UNZIP %u\n", (unsigned)status);
        return 1;
    }

    CabinetHandle *cabinet = CABOPEN(in_dir(1, dir, "c.cab"), 2);
    if (cabinet == NULL || CABINSERTFILE(cabinet, 42, plain, -1, 0) != KSPACK_CAB_OK ||
        CABCLOSE(cabinet) != KSPACK_CAB_OK) {
        printf("cabinet not written\n");
        return 1;
    }
    cabinet = CABOPEN(in_dir(1, dir, "c.cab"), 0);
    if (cabinet == NULL || CABREADFILE(cabinet, 42, in_dir(3, dir, "from-cab.txt"), 0) != KSPACK_CAB_OK ||
        CABCLOSE(cabinet) != KSPACK_CAB_OK || !same_contents(plain, in_dir(3, dir, "from-cab.txt"))) {
        printf("cabinet not read\n");
        return 1;
    }
    printf("client ok\n");
    return 0;
}
