/* The loader module inside gdk-pixbuf itself: the environment names a loaders
 * cache that lists the built module (GDK_PIXBUF_MODULE_FILE) and a MIME
 * database that knows the fractal types, as pixbuf_test.sh sets them up.
 *
 *   pixbuf_host_test <samples dir> <work dir>
 *       every still-image sample through gdk_pixbuf_new_from_file and through
 *       a GdkPixbufLoader fed in small pieces, pixel for pixel against
 *       ifsdecode_decode_file; templates beside the file; damaged files,
 *       videos and other files refused with a GError.
 *   pixbuf_host_test --thumbnail <sample> <thumbnail.png> <size>
 *       the thumbnail is a PNG of the sample scaled to fit size x size. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>

#include "ifsdecode.h"

static int failures = 0;

static void fail(const char *what, const char *name, const char *detail) {
    printf("FAIL  %s: %s%s%s\n", name, what, detail ? ": " : "", detail ? detail : "");
    ++failures;
}

/* 1 when the pixbuf holds exactly the decoded picture. */
static int same_pixels(GdkPixbuf *pixbuf, const ifsdecode_image *image) {
    if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_n_channels(pixbuf) != 3 ||
        gdk_pixbuf_get_has_alpha(pixbuf) || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        gdk_pixbuf_get_width(pixbuf) != image->width || gdk_pixbuf_get_height(pixbuf) != image->height)
        return 0;
    const guchar *pixels = gdk_pixbuf_read_pixels(pixbuf);
    const int rowstride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < image->height; ++y)
        if (memcmp(pixels + (size_t)y * rowstride, image->pixels + (size_t)y * image->stride,
                   (size_t)image->width * 3) != 0)
            return 0;
    return 1;
}

/* 1 when the format (may be NULL) is the named one. */
static int format_named(GdkPixbufFormat *format, const char *name) {
    if (!format) return 0;
    gchar *formatName = gdk_pixbuf_format_get_name(format);
    const int same = strcmp(formatName, name) == 0;
    g_free(formatName);
    return same;
}

/* Feeds the bytes to the loader in pieces of the given size; the pixbuf (a
 * new reference) or NULL with *error set. */
static GdkPixbuf *load_in_pieces(GdkPixbufLoader *loader, const guchar *data, gsize size, gsize piece,
                                 GError **error) {
    if (!loader) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNKNOWN_TYPE, "no loader for the type");
        return NULL;
    }
    for (gsize at = 0; at < size; at += piece) {
        if (!gdk_pixbuf_loader_write(loader, data + at, MIN(piece, size - at), error)) {
            g_object_unref(loader);
            return NULL;
        }
    }
    gboolean closed = gdk_pixbuf_loader_close(loader, error);
    GdkPixbuf *pixbuf = closed ? gdk_pixbuf_loader_get_pixbuf(loader) : NULL;
    if (pixbuf) g_object_ref(pixbuf);
    g_object_unref(loader);
    if (closed && !pixbuf) g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "no picture");
    return pixbuf;
}

/* A failed load must come with a GdkPixbuf error whose message carries the
 * library's text for the code. Releases the pixbuf and clears the error. */
static void expect_refusal(GdkPixbuf *pixbuf, GError **errorSlot, int32_t code, GdkPixbufError kind,
                           const char *how, const char *name) {
    const GError *error = *errorSlot;
    if (pixbuf) {
        fail(how, name, "loaded, but should have been refused");
        g_object_unref(pixbuf);
    } else if (!error) {
        fail(how, name, "refused without an error");
    } else if (error->domain != GDK_PIXBUF_ERROR || error->code != (int)kind ||
               !strstr(error->message, ifsdecode_code_text(code))) {
        fail(how, name, error->message);
    } else {
        printf("ok    %s refused %s: %s\n", name, how, error->message);
    }
    g_clear_error(errorSlot);
}

static void check_still_sample(const char *path, const char *name) {
    ifsdecode_image *reference = ifsdecode_decode_file(path, NULL);
    if (!reference || reference->code != 0) {
        fail("the library does not decode it", name, NULL);
        free(reference);
        return;
    }
    GError *error = NULL;
    GdkPixbuf *pixbuf = gdk_pixbuf_new_from_file(path, &error);
    if (!pixbuf)
        fail("gdk_pixbuf_new_from_file", name, error ? error->message : NULL);
    else if (!same_pixels(pixbuf, reference))
        fail("gdk_pixbuf_new_from_file gives other pixels", name, NULL);
    else
        printf("ok    %s by name: %d x %d, every pixel equal\n", name, reference->width, reference->height);
    if (pixbuf) g_object_unref(pixbuf);
    g_clear_error(&error);

    /* The same bytes in small pieces, the type found by the loader itself; a
     * picture that needs its template has no file to look beside. */
    gchar *bytes = NULL;
    gsize size = 0;
    if (!g_file_get_contents(path, &bytes, &size, NULL)) {
        fail("cannot read", name, NULL);
        free(reference);
        return;
    }
    ifsdecode_image *fromBytes = ifsdecode_decode_memory((const uint8_t *)bytes, size, NULL);
    const int32_t bytesCode = fromBytes ? fromBytes->code : IFSDECODE_ERR_MEMORY;
    free(fromBytes);

    /* The size without keeping the picture, through the loader as well. */
    int width = 0, height = 0;
    GdkPixbufFormat *format = gdk_pixbuf_get_file_info(path, &width, &height);
    if (bytesCode == IFSDECODE_ERR_TEMPLATE ? format != NULL
                                            : !format || !format_named(format, "fif") ||
                                                  width != reference->width || height != reference->height)
        fail("gdk_pixbuf_get_file_info", name, NULL);
    static const gsize pieces[] = {1, 7, 4096};
    for (size_t i = 0; i < G_N_ELEMENTS(pieces); ++i) {
        pixbuf = load_in_pieces(gdk_pixbuf_loader_new(), (const guchar *)bytes, size, pieces[i], &error);
        if (bytesCode == IFSDECODE_ERR_TEMPLATE) {
            expect_refusal(pixbuf, &error, bytesCode, GDK_PIXBUF_ERROR_FAILED, "from bytes only", name);
            continue;
        }
        if (!pixbuf)
            fail("GdkPixbufLoader", name, error ? error->message : NULL);
        else if (!same_pixels(pixbuf, reference))
            fail("GdkPixbufLoader gives other pixels", name, NULL);
        else
            printf("ok    %s through the loader in pieces of %zu bytes\n", name, (size_t)pieces[i]);
        if (pixbuf) g_object_unref(pixbuf);
        g_clear_error(&error);
    }

    /* The path thumbnailers take: the loader, scaled to fit a box. */
    pixbuf = gdk_pixbuf_new_from_file_at_size(path, 64, 64, &error);
    if (bytesCode == IFSDECODE_ERR_TEMPLATE) {
        expect_refusal(pixbuf, &error, bytesCode, GDK_PIXBUF_ERROR_FAILED, "at a size", name);
    } else {
        if (!pixbuf || MAX(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)) != 64)
            fail("gdk_pixbuf_new_from_file_at_size", name, error ? error->message : NULL);
        if (pixbuf) g_object_unref(pixbuf);
        g_clear_error(&error);
    }
    g_free(bytes);
    free(reference);
}

static void write_file(const char *path, const void *data, gsize size) {
    if (!g_file_set_contents(path, data, (gssize)size, NULL)) {
        fprintf(stderr, "cannot write %s\n", path);
        exit(2);
    }
}

/* A region-profile picture with its template: found beside the file under
 * another spelling in another folder, and missing there. */
static void check_template_lookup(const char *samples, const char *work) {
    gchar *source = g_build_filename(samples, "region_template.fif", NULL);
    gchar *templateSource = g_build_filename(samples, "clouds.ftt", NULL);
    gchar *folder = g_build_filename(work, "beside", NULL);
    gchar *picture = g_build_filename(folder, "picture.fif", NULL);
    gchar *templateCopy = g_build_filename(folder, "CLOUDS.FTT", NULL);
    gchar *bytes = NULL, *templateBytes = NULL;
    gsize size = 0, templateSize = 0;
    if (g_mkdir_with_parents(folder, 0755) != 0 || !g_file_get_contents(source, &bytes, &size, NULL) ||
        !g_file_get_contents(templateSource, &templateBytes, &templateSize, NULL)) {
        fprintf(stderr, "cannot set up %s\n", folder);
        exit(2);
    }
    write_file(picture, bytes, size);

    GError *error = NULL;
    GdkPixbuf *pixbuf = gdk_pixbuf_new_from_file(picture, &error);
    expect_refusal(pixbuf, &error, IFSDECODE_ERR_TEMPLATE, GDK_PIXBUF_ERROR_FAILED, "without its template",
                   "region_template.fif");

    write_file(templateCopy, templateBytes, templateSize);
    ifsdecode_image *reference = ifsdecode_decode_file(source, NULL);
    error = NULL;
    pixbuf = gdk_pixbuf_new_from_file(picture, &error);
    if (!reference || reference->code != 0 || !pixbuf || !same_pixels(pixbuf, reference))
        fail("template under its upper-case name in another folder", "region_template.fif",
             error ? error->message : NULL);
    else
        printf("ok    region_template.fif finds CLOUDS.FTT beside it in another folder\n");
    if (pixbuf) g_object_unref(pixbuf);
    g_clear_error(&error);
    free(reference);
    g_free(bytes);
    g_free(templateBytes);
    g_free(source);
    g_free(templateSource);
    g_free(folder);
    g_free(picture);
    g_free(templateCopy);
}

/* Damaged copies of every still image (cut short) and a video: refused with
 * the library's code, through both ways in, never a crash. */
static void check_refusals(const char *samples, const char *work, GPtrArray *stills) {
    for (guint i = 0; i < stills->len; ++i) {
        const char *name = g_ptr_array_index(stills, i);
        gchar *path = g_build_filename(samples, name, NULL);
        gchar *bytes = NULL;
        gsize size = 0;
        if (!g_file_get_contents(path, &bytes, &size, NULL)) exit(2);
        static const gsize cuts[] = {4000, 40};
        for (size_t c = 0; c < G_N_ELEMENTS(cuts); ++c) {
            const gsize cut = MIN(cuts[c], size - 1);
            ifsdecode_image *image = ifsdecode_decode_memory((const uint8_t *)bytes, cut, NULL);
            const int32_t code = image ? image->code : IFSDECODE_ERR_MEMORY;
            free(image);
            gchar *damaged = g_strdup_printf("%s/cut_%zu_%s", work, (size_t)cut, name);
            gchar *label = g_strdup_printf("%s cut to %zu bytes", name, (size_t)cut);
            write_file(damaged, bytes, cut);
            if (code != IFSDECODE_ERR_DAMAGED) fail("the library does not call it damaged", label, NULL);
            GError *error = NULL;
            GdkPixbuf *pixbuf = gdk_pixbuf_new_from_file(damaged, &error);
            expect_refusal(pixbuf, &error, code, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "by name", label);
            error = NULL;
            pixbuf = load_in_pieces(gdk_pixbuf_loader_new_with_type("fif", NULL), (const guchar *)bytes, cut, 512,
                                    &error);
            expect_refusal(pixbuf, &error, code, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "through the loader", label);
            g_free(damaged);
            g_free(label);
        }
        g_free(bytes);
        g_free(path);
    }

    /* Videos are not pictures: gdk-pixbuf does not offer them to the module
     * by their type, and the module refuses them when it is asked by name,
     * as soon as their signature is in. */
    static const char *const videos[] = {"video_poem.fif", "video_fjf.fif"};
    for (size_t v = 0; v < G_N_ELEMENTS(videos); ++v) {
        gchar *path = g_build_filename(samples, videos[v], NULL);
        gchar *bytes = NULL;
        gsize size = 0;
        if (!g_file_get_contents(path, &bytes, &size, NULL)) exit(2);
        GError *error = NULL;
        GdkPixbuf *pixbuf = gdk_pixbuf_new_from_file(path, &error);
        if (pixbuf || !error)
            fail("a video loaded by name", videos[v], NULL);
        else
            printf("ok    %s by name: %s\n", videos[v], error->message);
        if (pixbuf) g_object_unref(pixbuf);
        g_clear_error(&error);
        /* All of the bytes are offered, but the first piece already ends the load. */
        pixbuf = load_in_pieces(gdk_pixbuf_loader_new_with_type("fif", NULL), (const guchar *)bytes, size, 8,
                                &error);
        expect_refusal(pixbuf, &error, IFSDECODE_ERR_VIDEO, GDK_PIXBUF_ERROR_UNKNOWN_TYPE, "after its signature",
                       videos[v]);
        g_free(bytes);
        g_free(path);
    }

    /* Bytes of no fractal kind, forced into the module. */
    static const char notFractal[] = "P3\n1 1\n255\n0 0 0\n";
    GError *error = NULL;

    /* A text file under the fractal extension, by name and the way
     * thumbnailers open it: whichever loader gdk-pixbuf picks, it refuses. */
    static const char text[] = "not a picture, only a name that looks like one\n";
    gchar *textPath = g_build_filename(work, "notes.fif", NULL);
    write_file(textPath, text, sizeof text - 1);
    for (int atSize = 0; atSize < 2; ++atSize) {
        GdkPixbuf *loaded = atSize ? gdk_pixbuf_new_from_file_at_size(textPath, 128, 128, &error)
                                   : gdk_pixbuf_new_from_file(textPath, &error);
        const char *how = atSize ? "a text file named .fif, at a size" : "a text file named .fif, by name";
        if (loaded || !error || error->domain != GDK_PIXBUF_ERROR)
            fail("not refused with a GdkPixbuf error", how, error ? error->message : NULL);
        else
            printf("ok    %s: %s\n", how, error->message);
        if (loaded) g_object_unref(loaded);
        g_clear_error(&error);
    }
    g_free(textPath);
    GdkPixbuf *pixbuf = load_in_pieces(gdk_pixbuf_loader_new_with_type("fif", NULL), (const guchar *)notFractal,
                                       sizeof notFractal - 1, 3, &error);
    expect_refusal(pixbuf, &error, IFSDECODE_ERR_UNKNOWN, GDK_PIXBUF_ERROR_UNKNOWN_TYPE, "forced into the module",
                   "a PPM picture");
}

static gint compare_names(gconstpointer a, gconstpointer b) {
    return strcmp(*(const char *const *)a, *(const char *const *)b);
}

static int check_samples(const char *samples, const char *work) {
    GDir *dir = g_dir_open(samples, 0, NULL);
    if (!dir) return 2;
    GPtrArray *stills = g_ptr_array_new_with_free_func(g_free);
    const char *entry;
    while ((entry = g_dir_read_name(dir)) != NULL) {
        if (!g_str_has_suffix(entry, ".fif")) continue;
        gchar *path = g_build_filename(samples, entry, NULL);
        gchar *bytes = NULL;
        gsize size = 0;
        if (g_file_get_contents(path, &bytes, &size, NULL) && size >= 8 &&
            ifsdecode_classify((const uint8_t *)bytes, 8) <= IFSDECODE_KIND_PROGRESSIVE)
            g_ptr_array_add(stills, g_strdup(entry));
        g_free(bytes);
        g_free(path);
    }
    g_dir_close(dir);
    g_ptr_array_sort(stills, compare_names);
    if (stills->len < 3) {
        printf("FAIL  only %u still-image samples in %s\n", stills->len, samples);
        ++failures;
    }
    for (guint i = 0; i < stills->len; ++i) {
        gchar *path = g_build_filename(samples, g_ptr_array_index(stills, i), NULL);
        check_still_sample(path, g_ptr_array_index(stills, i));
        g_free(path);
    }
    check_template_lookup(samples, work);
    check_refusals(samples, work, stills);
    g_ptr_array_unref(stills);
    return failures ? 1 : 0;
}

/* The thumbnail: a PNG file of the decoded picture scaled into size x size,
 * with the proportions kept, as gdk-pixbuf scales it. */
static int check_thumbnail(const char *sample, const char *thumbnail, int size) {
    int width = 0, height = 0;
    GdkPixbufFormat *format = gdk_pixbuf_get_file_info(thumbnail, &width, &height);
    ifsdecode_image *image = ifsdecode_decode_file(sample, NULL);
    if (!format || !format_named(format, "png") || !image || image->code != 0) {
        printf("FAIL  %s is not a PNG file of a decodable sample\n", thumbnail);
        free(image);
        return 1;
    }
    int expectedWidth = size, expectedHeight = size;
    if (image->width >= image->height)
        expectedHeight = (int)(0.5 + (double)image->height * size / image->width);
    else
        expectedWidth = (int)(0.5 + (double)image->width * size / image->height);
    GError *error = NULL;
    GdkPixbuf *written = gdk_pixbuf_new_from_file(thumbnail, &error);
    GdkPixbuf *full = gdk_pixbuf_new_from_data(image->pixels, GDK_COLORSPACE_RGB, FALSE, 8, image->width,
                                               image->height, image->stride, NULL, NULL);
    GdkPixbuf *scaled = gdk_pixbuf_scale_simple(full, expectedWidth, expectedHeight, GDK_INTERP_BILINEAR);
    int ok = written && width == expectedWidth && height == expectedHeight &&
             gdk_pixbuf_get_width(written) == expectedWidth && gdk_pixbuf_get_height(written) == expectedHeight;
    long differing = 0;
    if (ok) {
        const int channels = gdk_pixbuf_get_n_channels(written);
        for (int y = 0; y < expectedHeight; ++y) {
            const guchar *a = gdk_pixbuf_read_pixels(written) + (size_t)y * gdk_pixbuf_get_rowstride(written);
            const guchar *b = gdk_pixbuf_read_pixels(scaled) + (size_t)y * gdk_pixbuf_get_rowstride(scaled);
            for (int x = 0; x < expectedWidth; ++x)
                for (int c = 0; c < 3; ++c) differing += a[x * channels + c] != b[x * 3 + c];
        }
        ok = differing == 0;
    }
    if (ok)
        printf("ok    thumbnail %s: %d x %d PNG, the sample scaled\n", thumbnail, width, height);
    else
        printf("FAIL  thumbnail %s: %d x %d, expected %d x %d of the sample scaled (%ld values differ)%s%s\n",
               thumbnail, width, height, expectedWidth, expectedHeight, differing, error ? ": " : "",
               error ? error->message : "");
    g_clear_error(&error);
    if (written) g_object_unref(written);
    g_object_unref(scaled);
    g_object_unref(full);
    free(image);
    return ok ? 0 : 1;
}

int main(int argc, char **argv) {
    if (argc == 5 && strcmp(argv[1], "--thumbnail") == 0) return check_thumbnail(argv[2], argv[3], atoi(argv[4]));
    if (argc != 3) {
        fprintf(stderr, "usage: %s <samples dir> <work dir> | --thumbnail <sample> <png> <size>\n", argv[0]);
        return 2;
    }
    return check_samples(argv[1], argv[2]);
}
