/* libifsdecode: decoder for fractal image files (.fif).
 *
 * ifsdecode_process does the whole job for a file whose name ends in ".fif":
 * load and classify the input file, decode it, and either write a PNG file
 * (modus 1), return the PNG bytes in memory (modus 2) or return a plain-text
 * information report (modus 3).
 *
 * The embedder functions below it work on bytes in memory or on a file of any
 * name: decoding to RGB pixels or to PNG bytes, the information as JSON, the
 * attached sound, and the file's kind.
 *
 * Every record the library returns is one heap block; release it with free().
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

/* ======================================================================
 * Embedder functions
 *
 * Every function returns a code (in its record, or as its value); none
 * prints, aborts or leaves a partial picture. Records are NULL only when not
 * even the record could be allocated, and each is one heap block released
 * with one free(). Null or inconsistent arguments give -1.
 * ====================================================================== */

/* The library's version, e.g. "1.2.0": static, never NULL. */
const char *ifsdecode_version(void);

#define IFSDECODE_ERR_ABSENT (-13)  /* the file carries no such part (no attached sound) */

/* Short text of a code: static, never NULL. 0 gives "OK", -1 to -10 the
 * report's short texts, -11 to -13 texts of their own, any other value
 * "unknown code". */
const char *ifsdecode_code_text(int32_t code);

/* Kinds of file, told apart by the first eight bytes. */
#define IFSDECODE_KIND_FIXED 1          /* FTC fixed still-image profile */
#define IFSDECODE_KIND_REGION 2         /* FTC region profile */
#define IFSDECODE_KIND_PROGRESSIVE 3    /* FIF1 progressive image */
#define IFSDECODE_KIND_VIDEO_POEM 4     /* fractal video, P.OEM kind */
#define IFSDECODE_KIND_VIDEO_FJF 5      /* fractal video, FJF kind */
#define IFSDECODE_KIND_UNSUPPORTED 6    /* FTC signature, unknown version bytes */
#define IFSDECODE_KIND_UNKNOWN 7        /* no known signature */

/* The kind of the bytes (1 to 7); at most the first 8 bytes are read, so a
 * file's opening bytes are enough. -1 when data is NULL and size is not 0. */
int32_t ifsdecode_classify(const uint8_t *data, uint64_t size);

/* ---- options ---- */

/* Supplies a region-profile file's template (.ftt) file. storedName is the
 * template name exactly as the file stores it (NUL-terminated, at most 255
 * bytes; it may hold a directory part and any bytes). Return 1 with *data and
 * *size set to the whole .ftt file's bytes, which must stay valid until the
 * decoding call returns; 0 when there is no such template; a negative value
 * when the lookup failed. Called at most once per call, and only when a block
 * of the picture uses the template; with threads above 1 possibly from one of
 * the library's threads, and possibly before an earlier region turns out to
 * be damaged. 0, a negative value, 1 with NULL data, and
 * a size of 0 or above 268,435,455 bytes all give -8 (as a missing or
 * unreadable file does); bytes that do not match the file's reference give
 * -7. */
typedef int32_t (*ifsdecode_template_fn)(void *user, const char *storedName, const uint8_t **data,
                                         uint64_t *size);

#define IFSDECODE_TEMPLATES_DEFAULT 0    /* file functions: beside the input file; memory functions: none */
#define IFSDECODE_TEMPLATES_NONE 1       /* a picture that needs its template gives -8 */
#define IFSDECODE_TEMPLATES_DIRECTORY 2  /* in templateDirectory: the stored base name, then lower, then upper case */
#define IFSDECODE_TEMPLATES_CALLBACK 3   /* templateCallback(templateUser, ...) */

#define IFSDECODE_MAX_PIXELS UINT64_C(134217728)       /* largest picture (coded canvas) decoded */
#define IFSDECODE_MAX_INPUT_BYTES UINT64_C(1073741824) /* largest input accepted (1 GiB) */

typedef struct ifsdecode_options {
    uint32_t structSize;                    /* sizeof(ifsdecode_options) as the caller knows it */
    uint32_t templateMode;                  /* IFSDECODE_TEMPLATES_* */
    const char *templateDirectory;          /* mode DIRECTORY: a non-empty directory name */
    ifsdecode_template_fn templateCallback; /* mode CALLBACK */
    void *templateUser;                     /* handed to templateCallback */
    uint64_t maxPixels;     /* larger pictures give -10; 0 or above IFSDECODE_MAX_PIXELS: that limit */
    uint64_t maxInputBytes; /* larger inputs give -10; 0 or above IFSDECODE_MAX_INPUT_BYTES: that limit */
    uint32_t threads;       /* 0 or 1: one thread; N > 1: the regions of a region-profile file,
                               the tiles of a progressive file, the pixel stages of every still
                               image and the PNG writing on up to N threads (at most 64), with
                               the same pixels, bytes and codes as on one; large blocks no
                               longer needed may be freed meanwhile on one more thread */
} ifsdecode_options;

/* Fills *options with the defaults (all zero) and sets structSize. */
void ifsdecode_options_init(ifsdecode_options *options);

/* Every function below takes options or NULL (the defaults). Options are
 * refused with -1 when structSize is below the size of this first version or
 * above 4096, when bytes the library does not know (beyond its own
 * sizeof(ifsdecode_options)) are not all zero, for an unknown templateMode,
 * and for mode DIRECTORY without a non-empty directory or mode CALLBACK
 * without a callback. The file functions take any file name (no ".fif"
 * needed); data may be NULL only when size is 0. */

/* ---- decode to RGB pixels ---- */

typedef struct ifsdecode_image {
    int32_t code;    /* 0, or -1, -3, -4, -5, -6, -7, -8, -9, -10 */
    int32_t width;   /* 0 on failure */
    int32_t height;
    int32_t stride;  /* bytes per row: width * 3 */
    uint8_t *pixels; /* R G B, rows top to bottom, inside the record's block; NULL on failure */
    uint64_t size;   /* stride * height */
} ifsdecode_image;

/* The pixels are exactly those of the PNG that modus 2 gives for the same
 * file. Release the record (pixels included) with free(). */
ifsdecode_image *ifsdecode_decode_memory(const uint8_t *data, uint64_t size, const ifsdecode_options *options);
ifsdecode_image *ifsdecode_decode_file(const char *path, const ifsdecode_options *options);

/* ---- records with bytes: PNG, JSON information, attached sound ----
 * An ifsdecode_result as ifsdecode_process returns it, with modus 0; data
 * and size hold the bytes (always followed by a NUL), text points at them
 * for JSON and is NULL otherwise. */

/* The PNG bytes that modus 2 gives for the same file; width and height set
 * on success. Codes as for the pixels. */
ifsdecode_result *ifsdecode_png_memory(const uint8_t *data, uint64_t size, const ifsdecode_options *options);
ifsdecode_result *ifsdecode_png_file(const char *path, const ifsdecode_options *options);

/* A region-profile file's attached sound: the RIFF/WAVE bytes exactly as
 * stored. -13 for a file that carries none (any other kind of picture or
 * video, or a region-profile file without one); -6 or -7 for a
 * region-profile file whose layout is not valid; -4 and -6 for unknown and
 * unsupported files. */
ifsdecode_result *ifsdecode_sound_memory(const uint8_t *data, uint64_t size, const ifsdecode_options *options);
ifsdecode_result *ifsdecode_sound_file(const char *path, const ifsdecode_options *options);

/* ---- the information as JSON (export version node IFSDECODE_1.3) ----
 * The fields of the information report as one JSON object (UTF-8, one line,
 * NUL-terminated; size excludes the NUL), in data and text of a record with
 * modus 0. The file is decoded with the options given, so that the document
 * can say whether it decodes: code 0 whenever a document was made, for
 * files that do not decode as well ("decodable": false and the decode's
 * "code" and "codeText" inside). The record's code is -1 for bad arguments
 * or options, -3 when the file cannot be read, -9 when memory runs out and
 * -10 for an input above the input limit. The keys of each kind of file are
 * listed in ifsdecode(3). Stored texts that are not valid UTF-8 are
 * escaped, never dropped: each such byte stands for its Latin-1 character,
 * and a companion key ending in "Hex" holds the exact bytes. */
ifsdecode_result *ifsdecode_info_memory(const uint8_t *data, uint64_t size, const ifsdecode_options *options);
ifsdecode_result *ifsdecode_info_file(const char *path, const ifsdecode_options *options);

#ifdef __cplusplus
}
#endif

#endif
