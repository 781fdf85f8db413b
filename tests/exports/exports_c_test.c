/* UNZIP called from C through include/kspack16.h alone, linked against the
 * shared library. Writes a small gzip member by hand (one stored block),
 * expands it and checks the bytes; then checks a failure status. */
#include <stdio.h>
#include <string.h>

#include "kspack16.h"

static const unsigned char member[] = {
    0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0x00, 0x03,          /* header */
    0x01, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o',     /* stored block "hello" */
    0x86, 0xA6, 0x10, 0x36, 0x05, 0x00, 0x00, 0x00};           /* CRC-32, ISIZE */

int main(int argc, char **argv)
{
    char source[4096], destination[4096], text[16] = {0};
    const char *dir = argc > 1 ? argv[1] : ".";
    FILE *f;
    snprintf(source, sizeof source, "%s/c_test.gz", dir);
    snprintf(destination, sizeof destination, "%s/c_test.out", dir);
    f = fopen(source, "wb");
    if (f == NULL || fwrite(member, 1, sizeof member, f) != sizeof member || fclose(f) != 0)
        return 2;
    if (UNZIP(source, destination) != KSPACK_OK) {
        fprintf(stderr, "UNZIP failed\n");
        return 1;
    }
    f = fopen(destination, "rb");
    if (f == NULL || fread(text, 1, sizeof text - 1, f) != 5 || fclose(f) != 0 || strcmp(text, "hello") != 0) {
        fprintf(stderr, "wrong output\n");
        return 1;
    }
    if (UNZIP(destination, source) != KSPACK_E_BAD_MAGIC) {
        fprintf(stderr, "plain text not refused with 3\n");
        return 1;
    }
    remove(source);
    remove(destination);
    return 0;
}
