/* gdk-pixbuf loader module for fractal still images (.fif).
 *
 * The decoder needs the whole file before it can give a single pixel, so both
 * ways gdk-pixbuf drives a loader end in one call of ifsdecode_decode_memory:
 *
 * - load (gdk_pixbuf_new_from_file): reads the open stream to its end. The
 *   host hands over a stream, not a name; the file's directory is found
 *   through the stream's descriptor, and a region-profile picture's .ftt
 *   template is looked for there, as the command-line tool does.
 * - begin_load, load_increment, stop_load (GdkPixbufLoader, thumbnailers,
 *   gdk_pixbuf_new_from_file_at_size, streams): collects the bytes and
 *   decodes them when the host closes the loader. These are bytes only, so a
 *   picture that needs its template fails with a clear error.
 *
 * Every failure becomes a GError in GDK_PIXBUF_ERROR whose message carries
 * the library's text for the code. The pixbuf uses the decoded record's
 * pixels in place and frees the record when the pixbuf goes.
 *
 * The module keeps no state of its own between calls; the library is
 * reentrant, so the module is marked thread-safe. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmodule.h>

#include "ifsdecode.h"

/* The two entry points gdk-pixbuf looks up in a loader module; the only
 * symbols the module exports. */
G_MODULE_EXPORT void fill_vtable(GdkPixbufModule *module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat *info);

/* The whole input, grown as bytes arrive. */
typedef struct FifBytes {
    uint8_t *data;
    size_t length;
    size_t capacity;
} FifBytes;

/* One incremental load, from begin_load to stop_load. */
typedef struct FifIncrementalLoad {
    GdkPixbufModuleSizeFunc sizeFunc;
    GdkPixbufModulePreparedFunc preparedFunc;
    GdkPixbufModuleUpdatedFunc updatedFunc;
    gpointer user;
    FifBytes bytes;
} FifIncrementalLoad;

static GdkPixbufError error_kind(int32_t code) {
    switch (code) {
    case IFSDECODE_ERR_UNKNOWN:
    case IFSDECODE_ERR_VIDEO:
    case IFSDECODE_ERR_UNSUPPORTED:
        return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
    case IFSDECODE_ERR_DAMAGED:
        return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    case IFSDECODE_ERR_MEMORY:
        return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    default:
        return GDK_PIXBUF_ERROR_FAILED;
    }
}

static void set_code_error(GError **error, int32_t code, gboolean bytesOnly) {
    if (code == IFSDECODE_ERR_TEMPLATE && bytesOnly) {
        /* Only bytes arrived, never a file name: say why no template was looked for. */
        g_set_error(error, GDK_PIXBUF_ERROR, error_kind(code),
                    "Cannot load the fractal image: %s (the picture needs its .ftt template file, which is "
                    "only looked for beside a file opened by name)",
                    ifsdecode_code_text(code));
        return;
    }
    g_set_error(error, GDK_PIXBUF_ERROR, error_kind(code), "Cannot load the fractal image: %s",
                ifsdecode_code_text(code));
}

/* Refuses, as soon as the signature is in, a file that will never give a
 * picture (a video, an unknown or unsupported kind), so that a large video is
 * not collected only to be refused at the end. 0 while the bytes may be a
 * still image. */
static int32_t refused_kind(const FifBytes *bytes) {
    if (bytes->length < 8) return 0;
    switch (ifsdecode_classify(bytes->data, 8)) {
    case IFSDECODE_KIND_FIXED:
    case IFSDECODE_KIND_REGION:
    case IFSDECODE_KIND_PROGRESSIVE:
        return 0;
    case IFSDECODE_KIND_VIDEO_POEM:
    case IFSDECODE_KIND_VIDEO_FJF:
        return IFSDECODE_ERR_VIDEO;
    case IFSDECODE_KIND_UNSUPPORTED:
        return IFSDECODE_ERR_UNSUPPORTED;
    default:
        return IFSDECODE_ERR_UNKNOWN;
    }
}

/* Appends size bytes; 0, or -10 past the library's input limit, -9 when the
 * buffer cannot grow, or the code of a kind refused by its signature. */
static int32_t append_bytes(FifBytes *bytes, const guchar *data, size_t size) {
    const int32_t refusedBefore = refused_kind(bytes);
    if (refusedBefore != 0) return refusedBefore;
    if (size > IFSDECODE_MAX_INPUT_BYTES - bytes->length) return IFSDECODE_ERR_TOO_LARGE;
    if (bytes->length + size > bytes->capacity) {
        size_t capacity = bytes->capacity ? bytes->capacity : 65536;
        while (capacity < bytes->length + size) capacity *= 2;
        if (capacity > IFSDECODE_MAX_INPUT_BYTES) capacity = IFSDECODE_MAX_INPUT_BYTES;
        uint8_t *grown = g_try_realloc(bytes->data, capacity);
        if (!grown) return IFSDECODE_ERR_MEMORY;
        bytes->data = grown;
        bytes->capacity = capacity;
    }
    if (size) memcpy(bytes->data + bytes->length, data, size);
    bytes->length += size;
    return refused_kind(bytes);
}

/* The destroy function of a pixbuf made on a decoded record: the record is
 * one heap block, pixels included. */
static void release_image(guchar *pixels, gpointer image) {
    (void)pixels;
    free(image);
}

/* A pixbuf over the decoded picture, or NULL with the error set; the record
 * is taken over in both cases. */
static GdkPixbuf *pixbuf_from_image(ifsdecode_image *image, gboolean bytesOnly, GError **error) {
    if (!image) {
        set_code_error(error, IFSDECODE_ERR_MEMORY, bytesOnly);
        return NULL;
    }
    if (image->code != 0) {
        set_code_error(error, image->code, bytesOnly);
        free(image);
        return NULL;
    }
    return gdk_pixbuf_new_from_data(image->pixels, GDK_COLORSPACE_RGB, FALSE, 8, image->width, image->height,
                                    image->stride, release_image, image);
}

/* The directory of the file open on the stream, in *directory (release with
 * free), or NULL there when it has none that can be trusted: not a regular
 * file, no name in /proc, or a name that now leads to another file (renamed
 * or deleted since it was opened). 0, or -9 when no room is left for the
 * name. */
static int32_t directory_of_stream(FILE *f, char **directory) {
    *directory = NULL;
    const int fd = fileno(f);
    struct stat opened;
    if (fd < 0 || fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) return 0;
    char link[48];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char *path = malloc(PATH_MAX);
    if (!path) return IFSDECODE_ERR_MEMORY;
    const ssize_t length = readlink(link, path, PATH_MAX - 1);
    struct stat named;
    if (length <= 0 || length >= PATH_MAX - 1 || path[0] != '/') {
        free(path);
        return 0;
    }
    path[length] = '\0';
    if (stat(path, &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
        free(path);
        return 0;
    }
    char *lastSlash = strrchr(path, '/');
    lastSlash[lastSlash == path ? 1 : 0] = '\0';
    *directory = path;
    return 0;
}

static GdkPixbuf *fif_load(FILE *f, GError **error) {
    FifBytes bytes = {NULL, 0, 0};
    int32_t code = 0;
    guchar chunk[65536];
    while (code == 0) {
        const size_t got = fread(chunk, 1, sizeof chunk, f);
        if (got == 0) {
            if (ferror(f)) code = IFSDECODE_ERR_OPEN;
            break;
        }
        code = append_bytes(&bytes, chunk, got);
    }
    if (code != 0) {
        g_free(bytes.data);
        set_code_error(error, code, FALSE);
        return NULL;
    }

    char *directory = NULL;
    code = directory_of_stream(f, &directory);
    if (code != 0) {
        g_free(bytes.data);
        set_code_error(error, code, FALSE);
        return NULL;
    }
    ifsdecode_options options;
    ifsdecode_options_init(&options);
    options.templateMode = directory ? IFSDECODE_TEMPLATES_DIRECTORY : IFSDECODE_TEMPLATES_NONE;
    options.templateDirectory = directory;
    ifsdecode_image *image = ifsdecode_decode_memory(bytes.data, bytes.length, &options);
    const gboolean bytesOnly = directory == NULL;
    free(directory);
    g_free(bytes.data);
    return pixbuf_from_image(image, bytesOnly, error);
}

static gpointer fif_begin_load(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                               GdkPixbufModuleUpdatedFunc updatedFunc, gpointer user, GError **error) {
    FifIncrementalLoad *load = g_try_new0(FifIncrementalLoad, 1);
    if (!load) {
        set_code_error(error, IFSDECODE_ERR_MEMORY, TRUE);
        return NULL;
    }
    load->sizeFunc = sizeFunc;
    load->preparedFunc = preparedFunc;
    load->updatedFunc = updatedFunc;
    load->user = user;
    return load;
}

static gboolean fif_load_increment(gpointer context, const guchar *data, guint size, GError **error) {
    FifIncrementalLoad *load = context;
    const int32_t code = append_bytes(&load->bytes, data, size);
    if (code == 0) return TRUE;
    set_code_error(error, code, TRUE);
    return FALSE;
}

/* Decodes what arrived and hands the picture to the host: its size first
 * (the host may ask for another size, which it then scales to itself; a size
 * without pixels means it wants none), then the whole picture at once. The
 * context is released on every path. */
static gboolean fif_stop_load(gpointer context, GError **error) {
    FifIncrementalLoad *load = context;
    ifsdecode_options options;
    ifsdecode_options_init(&options);
    options.templateMode = IFSDECODE_TEMPLATES_NONE;
    ifsdecode_image *image = ifsdecode_decode_memory(load->bytes.data, load->bytes.length, &options);
    g_free(load->bytes.data);
    GdkPixbuf *pixbuf = pixbuf_from_image(image, TRUE, error);
    gboolean delivered = FALSE;
    if (pixbuf) {
        const int width = gdk_pixbuf_get_width(pixbuf);
        const int height = gdk_pixbuf_get_height(pixbuf);
        int askedWidth = width;
        int askedHeight = height;
        if (load->sizeFunc) load->sizeFunc(&askedWidth, &askedHeight, load->user);
        if (askedWidth == 0 || askedHeight == 0) {
            g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                                "Cannot load the fractal image: no pixels were asked for");
        } else {
            if (load->preparedFunc) load->preparedFunc(pixbuf, NULL, load->user);
            if (load->updatedFunc) load->updatedFunc(pixbuf, 0, 0, width, height, load->user);
            delivered = TRUE;
        }
        g_object_unref(pixbuf);
    }
    g_free(load);
    return delivered;
}

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule *module) {
    module->load = fif_load;
    module->begin_load = fif_begin_load;
    module->load_increment = fif_load_increment;
    module->stop_load = fif_stop_load;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat *info) {
    /* The first bytes of the three still-image variants; a space under 'z'
     * stands for the zero byte that a pattern string cannot hold. */
    static GdkPixbufModulePattern signature[] = {
        {"FTC \x01\x01\x02\x01", "   z    ", 100},  /* fixed still-image profile */
        {"FTC \x01\x03", "   z  ", 100},            /* region profile, encoder generations 1 to 4 */
        {"FTC \x02\x03", "   z  ", 100},
        {"FTC \x03\x03", "   z  ", 100},
        {"FTC \x04\x03", "   z  ", 100},
        {"FIF\x01", NULL, 100},                     /* progressive image */
        {NULL, NULL, 0},
    };
    static gchar *mimeTypes[] = {"image/x-fractal-image", NULL};
    static gchar *extensions[] = {"fif", NULL};
    info->name = "fif";
    info->domain = "ifsdecode";
    info->signature = signature;
    info->description = "Fractal image";
    info->mime_types = mimeTypes;
    info->extensions = extensions;
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = NULL;
}
