/* Compiles the public header as C and calls the library from a C program:
 * ifsdecode_process, and the embedder functions on the sample given as the
 * only argument (read into memory, and by name). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ifsdecode.h"

/* The version macros come with the public header and work in conditions. */
#if !defined(IFSDECODE_VERSION_MAJOR) || IFSDECODE_VERSION_MAJOR < 1 || !defined(IFSDECODE_VERSION_STRING)
#error "the public header does not provide the version macros"
#endif

/* Hands back a null pointer, size 0 and the return value 0 whatever name is asked for, so the
   memory decode in check_embedder gets no template bytes from here. */
static int32_t no_template(void *user, const char *storedName, const uint8_t **data, uint64_t *size) {
    (void)user;
    (void)storedName;
    *data = NULL;
    *size = 0;
    return 0;
}

/* Returns a malloc block that the caller frees, or NULL when the file cannot be opened or
   measured, is empty or is read short. *size counts only with a non-null result, since it is also
   set after a failed read. */
static uint8_t *read_whole(const char *path, uint64_t *size) {
    FILE *in = fopen(path, "rb");
    if (!in) return NULL;
    uint8_t *bytes = NULL;
    if (fseek(in, 0, SEEK_END) == 0) {
        long end = ftell(in);
        /* The test end > 0 comes first, so neither an empty file nor the -1 of a failed ftell
           reaches malloc as a size. */
        if (end > 0 && fseek(in, 0, SEEK_SET) == 0 && (bytes = malloc((size_t)end)) != NULL &&
            fread(bytes, 1, (size_t)end, in) != (size_t)end) {
            free(bytes);
            bytes = NULL;
        }
        *size = (uint64_t)end;
    }
    fclose(in);
    return bytes;
}

/* Both calls are refused for their arguments: an empty input name, then modus 7. The first record
   still carries a text, with data pointing at the same bytes; the second has no data. */
static int check_process(void) {
    ifsdecode_result *result = ifsdecode_process("", NULL, 3);
    if (!result) return 0;
    int ok = result->code == IFSDECODE_ERR_ARGUMENT && result->modus == 3 && result->text != NULL &&
             result->data == (uint8_t *)result->text;
    free(result);
    result = ifsdecode_process("x.fif", NULL, 7);
    if (!result) return 0;
    ok = ok && result->code == IFSDECODE_ERR_MODUS && result->data == NULL;
    free(result);
    return ok;
}

/* Takes the same sample through several entry points and compares the answers: pixels from memory
   against pixels by name, PNG bytes from memory against modus 2, and the two information texts. */
static int check_embedder(const char *path) {
    uint64_t size = 0;
    uint8_t *bytes = read_whole(path, &size);
    if (!bytes) return 0;
    ifsdecode_options options;
    ifsdecode_options_init(&options);
    options.templateMode = IFSDECODE_TEMPLATES_CALLBACK;
    options.templateCallback = no_template;

    ifsdecode_image *fromMemory = ifsdecode_decode_memory(bytes, size, &options);
    ifsdecode_image *fromFile = ifsdecode_decode_file(path, NULL);
    ifsdecode_result *png = ifsdecode_png_memory(bytes, size, NULL);
    ifsdecode_result *modus2 = ifsdecode_process(path, NULL, IFSDECODE_MODUS_PNG_BYTES);
    ifsdecode_result *sound = ifsdecode_sound_memory(bytes, size, NULL);
    ifsdecode_result *info = ifsdecode_info_memory(bytes, size, NULL);
    ifsdecode_result *infoFile = ifsdecode_info_file(path, NULL);
    int ok = info && infoFile && info->code == 0 && infoFile->code == 0 && info->text == (char *)info->data &&
             strlen(info->text) == info->size && strncmp(info->text, "{\"variant\":", 11) == 0 &&
             strstr(info->text, ",\"decodable\":true,") != NULL && strcmp(info->text, infoFile->text) == 0;
    /* The null checks stand before any member is read, and the sizes are compared before memcmp
       uses them. Rows carry no padding: a width of 320 needs a stride of 960. */
    ok = ok && fromMemory && fromFile && png && modus2 && sound && fromMemory->code == 0 && fromFile->code == 0 &&
             fromMemory->width > 0 && fromMemory->stride == fromMemory->width * 3 &&
             fromMemory->size == (uint64_t)fromMemory->stride * (uint64_t)fromMemory->height &&
             fromFile->size == fromMemory->size &&
             memcmp(fromMemory->pixels, fromFile->pixels, (size_t)fromMemory->size) == 0 && png->code == 0 &&
             modus2->code == 0 && png->size == modus2->size && memcmp(png->data, modus2->data, (size_t)png->size) == 0 &&
             sound->code == IFSDECODE_ERR_ABSENT && ifsdecode_classify(bytes, size) >= IFSDECODE_KIND_FIXED &&
             ifsdecode_classify(bytes, size) <= IFSDECODE_KIND_PROGRESSIVE;
    /* Printing depends on ok because only then is fromMemory known to be non-null. The frees below
       run either way, as free accepts NULL. */
    if (ok) printf("%s: %d x %d pixels, libifsdecode %s\n", path, fromMemory->width, fromMemory->height,
                   ifsdecode_version());
    free(fromMemory);
    free(fromFile);
    free(png);
    free(modus2);
    free(sound);
    free(info);
    free(infoFile);
    free(bytes);
    return ok && strcmp(ifsdecode_code_text(IFSDECODE_ERR_TEMPLATE), "required external .ftt template not found") == 0;
}

/* Exits with 2 for a wrong argument count, 1 for a failed check and 0 when both pass. */
int main(int argc, char **argv) {
    if (argc != 2) return 2;
    if (!check_process() || !check_embedder(argv[1])) {
        fprintf(stderr, "unexpected result record\n");
        return 1;
    }
    return 0;
}
