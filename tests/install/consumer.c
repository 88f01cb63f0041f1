/* Consumer of an installed copy: converts a file in memory and checks the PNG signature. */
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
    free(result);
    return ok ? 0 : 1;
}
