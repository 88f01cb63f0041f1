/* Compiles the public header as C and calls the library from a C program. */
#include <stdio.h>
#include <stdlib.h>

#include "ifsdecode.h"

/* The version macros come with the public header and work in conditions. */
#if !defined(IFSDECODE_VERSION_MAJOR) || IFSDECODE_VERSION_MAJOR < 1 || !defined(IFSDECODE_VERSION_STRING)
#error "the public header does not provide the version macros"
#endif

int main(void) {
    ifsdecode_result *result = ifsdecode_process("", NULL, 3);
    if (!result) return 1;
    int ok = result->code == IFSDECODE_ERR_ARGUMENT && result->modus == 3 && result->text != NULL &&
             result->data == (uint8_t *)result->text;
    free(result);
    result = ifsdecode_process("x.fif", NULL, 7);
    if (!result) return 1;
    ok = ok && result->code == IFSDECODE_ERR_MODUS && result->data == NULL;
    free(result);
    if (!ok) {
        fprintf(stderr, "unexpected result record\n");
        return 1;
    }
    return 0;
}
