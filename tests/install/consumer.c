/* Consumer of an installed copy: converts a file in memory and checks the PNG
 * signature, then decodes the same bytes from memory to pixels and checks
 * that they describe the same picture, and asks for the information as JSON
 * (a function of the second export version node). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <ifsdecode.h>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    ifsdecode_result *result = ifsdecode_process(argv[1], NULL, IFSDECODE_MODUS_PNG_BYTES);
    if (!result) return 3;
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    int ok = result->code == 0 && result->size > 8 && memcmp(result->data, signature, 8) == 0;
    printf("libifsdecode %s: code %d, %d x %d, %lu PNG bytes\n", IFSDECODE_VERSION_STRING, (int)result->code,
           (int)result->width, (int)result->height, (unsigned long)result->size);
    FILE *in = fopen(argv[1], "rb");
    if (!in) return 3;
    size_t size = 0, got = 0;
    unsigned char *bytes = NULL;
    do {
        unsigned char *grown = realloc(bytes, size + 65536);
        if (!grown) return 3;
        bytes = grown;
        got = fread(bytes + size, 1, 65536, in);
        size += got;
    } while (got == 65536);
    fclose(in);
    ifsdecode_image *image = ifsdecode_decode_memory(bytes, size, NULL);
    ifsdecode_result *info = ifsdecode_info_memory(bytes, size, NULL);
    free(bytes);
    if (!image || !info) return 3;
    ok = ok && info->code == 0 && info->text && strstr(info->text, "\"decodable\":true") != NULL;
    printf("libifsdecode %s: information document of %lu bytes\n", ifsdecode_version(), (unsigned long)info->size);
    free(info);
    ok = ok && image->code == 0 && image->width == result->width && image->height == result->height &&
         image->size == (uint64_t)image->width * 3 * (uint64_t)image->height;
    printf("libifsdecode %s: %d x %d pixels from memory (%s)\n", ifsdecode_version(), (int)image->width,
           (int)image->height, ifsdecode_code_text(image->code));
    free(image);
    free(result);
    return ok ? 0 : 1;
}
