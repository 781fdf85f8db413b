/* The shared library opened at run time, as a plugin host or Python's ctypes
 * opens it: dlopen must succeed (the library may not need a place in the
 * static TLS block that a program reserves at its start), and ZIP and UNZIP
 * found by name must round-trip a small file. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef uint16_t (*ZipCall)(const char *, const char *, int16_t);
typedef uint16_t (*UnzipCall)(const char *, const char *);

static int write_text(const char *path, const char *text)
{
    FILE *f = fopen(path, "wb");
    return f != NULL && fputs(text, f) >= 0 && fclose(f) == 0;
}

int main(int argc, char **argv)
{
    char plain[4096], packed[4096], back[4096], text[64] = {0};
    const char *text_in = "opened at run time, compressed and expanded\n";
    if (argc < 3)
        return 2;
    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    ZipCall zip = (ZipCall)dlsym(library, "ZIP");
    UnzipCall unzip = (UnzipCall)dlsym(library, "UNZIP");
    if (zip == NULL || unzip == NULL) {
        fprintf(stderr, "ZIP or UNZIP not exported\n");
        return 1;
    }
    snprintf(plain, sizeof plain, "%s/dlopen_test.txt", argv[2]);
    snprintf(packed, sizeof packed, "%s/dlopen_test.txt.gz", argv[2]);
    snprintf(back, sizeof back, "%s/dlopen_test.out", argv[2]);
    if (!write_text(plain, text_in))
        return 2;
    if (zip(plain, packed, 9) != 0 || unzip(packed, back) != 0) {
        fprintf(stderr, "ZIP or UNZIP failed\n");
        return 1;
    }
    FILE *f = fopen(back, "rb");
    if (f == NULL || fread(text, 1, sizeof text - 1, f) == 0 || fclose(f) != 0 || strcmp(text, text_in) != 0) {
        fprintf(stderr, "wrong bytes after the round trip\n");
        return 1;
    }
    remove(plain);
    remove(packed);
    remove(back);
    dlclose(library);
    return 0;
}
