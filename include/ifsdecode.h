/* libifsdecode: decoder for fractal image files (.fif).
 *
 * One entry function does the whole job: load and classify the input file,
 * decode it, and either write a PNG file (modus 1), return the PNG bytes in
 * memory (modus 2) or return a plain-text information report (modus 3).
 *
 * The returned record is one heap block; release it with free().
 * The library keeps no state between calls and is reentrant.
 *
 * Modus 1 writes by what pngPath refers to. A new name or a regular file is
 * replaced whole through a temporary file in the same directory and a rename,
 * never left half-written; a symbolic link (or a chain of up to 40) to a
 * regular file or to a name that does not exist yet is followed, so the link
 * stays and names the new picture, except a link in a sticky, world-writable
 * directory owned neither by the caller nor by that directory's owner. A
 * character device or a named pipe gets the PNG bytes written straight into
 * it. Anything else (a directory, a block device, a socket, a refused link or
 * link loop) gives IFSDECODE_ERR_WRITE and is left untouched.
 *
 * The library changes no signal disposition: a caller that wants a file-size
 * limit (SIGXFSZ) or a closed pipe (SIGPIPE) to end in IFSDECODE_ERR_WRITE
 * rather than in the signal ignores those signals itself. */
#ifndef IFSDECODE_H
#define IFSDECODE_H

#include <stdint.h>

#include "ifsdecode_version.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IFSDECODE_MODUS_WRITE_PNG 1u  /* decode and write the PNG file at pngPath */
#define IFSDECODE_MODUS_PNG_BYTES 2u  /* decode and return the PNG bytes in the record */
#define IFSDECODE_MODUS_INFO 3u       /* return the information report */

/* Result codes: 0 success, otherwise one of these. */
#define IFSDECODE_ERR_ARGUMENT (-1)     /* fifPath empty, or pngPath missing in modus 1 */
#define IFSDECODE_ERR_EXTENSION (-2)    /* file name must end in .fif */
#define IFSDECODE_ERR_OPEN (-3)         /* input file cannot be opened or read */
#define IFSDECODE_ERR_UNKNOWN (-4)      /* no FTC/FIF1 signature */
#define IFSDECODE_ERR_VIDEO (-5)        /* fractal video, not converted */
#define IFSDECODE_ERR_UNSUPPORTED (-6)  /* unsupported variant of the format */
#define IFSDECODE_ERR_DAMAGED (-7)      /* file is damaged or inconsistent */
#define IFSDECODE_ERR_TEMPLATE (-8)     /* required external .ftt template not found */
#define IFSDECODE_ERR_MEMORY (-9)       /* out of memory */
#define IFSDECODE_ERR_TOO_LARGE (-10)   /* file or image too large */
#define IFSDECODE_ERR_WRITE (-11)       /* PNG file cannot be written (modus 1) */
#define IFSDECODE_ERR_MODUS (-12)       /* modus is not 1, 2 or 3 */

typedef struct ifsdecode_result {
    int32_t code;       /* 0 on success, else a negative code above */
    uint32_t modus;     /* the modus passed in */
    int32_t width;      /* decoded picture width, 0 when nothing was decoded */
    int32_t height;     /* decoded picture height */
    uint8_t *data;      /* PNG bytes (modus 2) or report text (modus 3), else NULL */
    uint64_t size;      /* payload bytes, not counting the terminating NUL; in modus 1
                           the PNG bytes written when the output is a device or named
                           pipe (data stays NULL), else 0 */
    char *text;         /* report text (modus 3 only, same address as data) */
} ifsdecode_result;

/* Returns a new record (release with free), or NULL when not even the fixed
 * part of the record could be allocated. */
ifsdecode_result *ifsdecode_process(const char *fifPath, const char *pngPath, uint32_t modus);

#ifdef __cplusplus
}
#endif

#endif
