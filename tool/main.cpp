// Minimal front end; the full argument grammar and messages come with the tool work.
#include <cstdio>
#include <cstdlib>

#include "ifsdecode.h"

int main(int argc, char **argv) {
    printf("ifsdecode v%s / libifsdecode v%s\n\n", "1.0", "1.2");
    fflush(stdout);
    if (argc < 2) return 64;
    ifsdecode_result *result = ifsdecode_process(argv[1], nullptr, 3);
    if (!result) return 9;
    if (result->text) fputs(result->text, stdout);
    int code = result->code;
    free(result);
    return -code;
}
