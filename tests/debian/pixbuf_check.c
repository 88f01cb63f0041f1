/* Opens a fractal picture through whatever GdkPixbuf loader the system has
   registered for it and compares every pixel with a reference PNG, opened
   through the same library. With a third argument, that file must be refused
   with a GError and no picture.
   Usage: pixbuf_check picture.fif reference.png [damaged.fif] */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>
#include <string.h>

static GdkPixbuf *open_picture(const char *name) {
    GError *error = NULL;
    GdkPixbuf *pixbuf = gdk_pixbuf_new_from_file(name, &error);
    if (pixbuf == NULL) {
        fprintf(stderr, "%s: %s\n", name, error != NULL ? error->message : "no picture and no error");
        g_clear_error(&error);
    }
    return pixbuf;
}

/* Compares the RGB samples of both pictures; an alpha channel must be opaque. */
static int same_pixels(GdkPixbuf *a, GdkPixbuf *b) {
    int width = gdk_pixbuf_get_width(a);
    int height = gdk_pixbuf_get_height(a);
    if (width != gdk_pixbuf_get_width(b) || height != gdk_pixbuf_get_height(b)) {
        fprintf(stderr, "size %dx%d, reference %dx%d\n", width, height, gdk_pixbuf_get_width(b),
                gdk_pixbuf_get_height(b));
        return 0;
    }
    int channels_a = gdk_pixbuf_get_n_channels(a);
    int channels_b = gdk_pixbuf_get_n_channels(b);
    const guchar *rows_a = gdk_pixbuf_read_pixels(a);
    const guchar *rows_b = gdk_pixbuf_read_pixels(b);
    for (int y = 0; y < height; ++y) {
        const guchar *pa = rows_a + (size_t)y * (size_t)gdk_pixbuf_get_rowstride(a);
        const guchar *pb = rows_b + (size_t)y * (size_t)gdk_pixbuf_get_rowstride(b);
        for (int x = 0; x < width; ++x, pa += channels_a, pb += channels_b) {
            if (memcmp(pa, pb, 3) != 0 || (channels_a == 4 && pa[3] != 255)) {
                fprintf(stderr, "pixel (%d,%d) differs\n", x, y);
                return 0;
            }
        }
    }
    return 1;
}

int main(int argc, char **argv) {
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: pixbuf_check picture.fif reference.png [damaged.fif]\n");
        return 2;
    }
    GdkPixbuf *picture = open_picture(argv[1]);
    GdkPixbuf *reference = open_picture(argv[2]);
    int ok = picture != NULL && reference != NULL && same_pixels(picture, reference);
    if (picture != NULL) g_object_unref(picture);
    if (reference != NULL) g_object_unref(reference);
    if (ok && argc == 4) {
        GError *error = NULL;
        GdkPixbuf *damaged = gdk_pixbuf_new_from_file(argv[3], &error);
        if (damaged != NULL || error == NULL) {
            fprintf(stderr, "%s: damaged file was not refused with an error\n", argv[3]);
            ok = 0;
        }
        if (damaged != NULL) g_object_unref(damaged);
        g_clear_error(&error);
    }
    return ok ? 0 : 1;
}
