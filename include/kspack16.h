/* kspack16.h - the C interface of the KSPACK16 library.
 *
 * Conventions:
 *  1. Integer widths are exact: statuses are uint16_t, levels and slot counts
 *     int16_t, identifiers uint32_t, offsets and lengths int32_t.
 *  2. Paths are NUL-terminated strings in the platform's file-name form
 *     (on Windows drive letters and backslashes are accepted); a relative
 *     path is resolved against the caller's current directory.
 *  3. Every function opens, writes and closes the files it is given by path
 *     itself; nothing is allocated across this interface except the
 *     CabinetHandle, which belongs to the library from CABOPEN to CABCLOSE.
 *  4. UNZIP and ZIP return 0 on success and an error code from 1 to 11 on
 *     failure (see doc/error-codes.md); the cabinet functions return their
 *     own statuses 0 to 5 (see KSPACK_CAB_*).
 *  5. On Windows every function uses the WINAPI calling convention and is
 *     exported from KSPACK16.DLL by name.
 *  6. UNZIP and ZIP share one engine state: the library serialises them, so
 *     concurrent callers wait for each other. A CabinetHandle must not be
 *     used by two threads at once; distinct handles are independent.
 *  7. No function throws or logs. Memory: a CabinetHandle is held from
 *     CABOPEN to CABCLOSE; a successful UNZIP or ZIP keeps nothing, and one
 *     that failed keeps its engine buffers (a fixed amount) until the next
 *     UNZIP or ZIP reuses or releases them, so repeated failures never
 *     accumulate memory.
 */
#ifndef KSPACK16_H
#define KSPACK16_H

#include <stdint.h>

#if defined(_WIN32)
#  define KSPACK_CALL __stdcall
#  if defined(KSPACK_BUILDING_LIBRARY) || defined(KSPACK_STATIC)
#    define KSPACK_API
#  else
#    define KSPACK_API __declspec(dllimport)
#  endif
#else
#  define KSPACK_CALL
#  define KSPACK_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes returned by UNZIP and ZIP. */
enum {
    KSPACK_OK = 0,
    KSPACK_E_UNINITIALIZED = 1, /* "uninitialized zip processing" */
    KSPACK_E_NO_MEMORY = 2,     /* "not enough memory" */
    KSPACK_E_BAD_MAGIC = 3,     /* "bad magic header" */
    KSPACK_E_RESERVED = 4,      /* "reserved field or compression method" */
    KSPACK_E_HEADER_EOF = 5,    /* "EOF while processing header" */
    KSPACK_E_BAD_DATA = 6,      /* "Invalid compressed data" */
    KSPACK_E_MORE_DATA = 7,     /* "More data to process at close" */
    KSPACK_E_BAD_SIZE = 8,      /* "uncompressed size differs from recorded" */
    KSPACK_E_BAD_CRC = 9,       /* "bad CRC" */
    KSPACK_E_WRITE = 10,        /* "write error" */
    KSPACK_E_GENERIC = 11       /* "generic/internal error" */
};

/* Statuses returned by CABINSERTFILE, CABREADFILE and CABCLOSE. */
enum {
    KSPACK_CAB_OK = 0,
    KSPACK_CAB_WRONG_MODE = 1, /* inserting into a reading cabinet, or the reverse */
    KSPACK_CAB_FILE_ERROR = 2, /* stat, open, seek, read, write or write-out failed */
    KSPACK_CAB_FULL = 3,       /* no free slot left */
    KSPACK_CAB_NO_MEMORY = 4,  /* no memory for the copy buffer */
    KSPACK_CAB_NOT_FOUND = 5   /* no slot carries the identifier */
};

typedef struct CabinetHandle CabinetHandle;

/* Expands source, a file holding one gzip member or a single zip entry,
 * into destination (created or emptied). Returns 0 or an error code. The
 * source is opened first: when it cannot be opened the destination is not
 * created. After a failure the destination holds what was expanded before
 * it and must be treated as invalid. */
KSPACK_API uint16_t KSPACK_CALL UNZIP(const char *source, const char *destination);

/* Compresses source into destination as one gzip member at level 1 (fastest)
 * to 9 (smallest). Returns 0 or an error code; 4 for a level outside 1..9
 * (the destination then exists and is empty). */
KSPACK_API uint16_t KSPACK_CALL ZIP(const char *source, const char *destination, int16_t level);

/* slot_count 0 opens an existing cabinet for reading; 1..8191 creates a new
 * cabinet with that many slots (an existing file is emptied). Returns the
 * handle, or NULL when the file cannot be opened or read, memory runs out,
 * the given slot count is outside 0..8191, or the stored one above 8191. A
 * stored slot count of 0 opens as a cabinet without slots: every
 * CABREADFILE on it returns KSPACK_CAB_NOT_FOUND. */
KSPACK_API CabinetHandle *KSPACK_CALL CABOPEN(const char *path, int16_t slot_count);

/* Appends a file (offset -1: the whole file, length ignored) or the slice of
 * length bytes at offset to a cabinet being written, under id. Returns a
 * KSPACK_CAB_* status; on failure no slot is recorded. The identifier
 * 0xFFFFFFFF (the mark of an empty slot) and the cabinet file itself, by
 * whatever path, are refused with KSPACK_CAB_FILE_ERROR. */
KSPACK_API uint16_t KSPACK_CALL CABINSERTFILE(CabinetHandle *cabinet, uint32_t id, const char *path,
                                              int32_t offset, int32_t length);

/* Copies the first entry carrying id out of a cabinet opened for reading into
 * destination, appending when append is nonzero. Returns a KSPACK_CAB_* status;
 * a destination that is the cabinet file itself, by whatever path, is refused
 * with KSPACK_CAB_FILE_ERROR before it is opened. */
KSPACK_API uint16_t KSPACK_CALL CABREADFILE(CabinetHandle *cabinet, uint32_t id, const char *destination,
                                            int32_t append);

/* Finishes a cabinet (a written one gets its slot tables) and frees the
 * handle, whatever the status. Returns a KSPACK_CAB_* status. */
KSPACK_API uint16_t KSPACK_CALL CABCLOSE(CabinetHandle *cabinet);

#ifdef __cplusplus
}
#endif

#endif /* KSPACK16_H */
