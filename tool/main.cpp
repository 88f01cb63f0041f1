// ifsdecode: command-line front end of libifsdecode.
//
// Parses the arguments, derives the output name, refuses to replace the input
// with the output, calls ifsdecode_process once (modus 1 to convert, modus 3
// for --info), prints the outcome and exits with 0, the negated library code,
// 2 for a name without the .fif extension, 9 when memory runs out, or 64 for
// wrong usage. The tool writes no files itself; it only takes file sizes.
#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ascii_text.h"
#include "heap_owner.h"
#include "ifsdecode.h"
#include "success_lines.h"

namespace {

const char *const kToolVersion = "1.0";
const char *const kLibraryVersion = IFSDECODE_VERSION_SHORT;

const int kExitUsage = 64;
const int kExitExtension = 2;
const int kExitMemory = 9;

const char *const kUsage =
    "Usage:\n"
    "  ifsdecode <input.fif> [output.png]   convert a FIF file to PNG\n"
    "  ifsdecode <input.fif> --info         show information about a FIF file\n"
    "  ifsdecode --help                     show this help\n"
    "  ifsdecode --version                  show the version numbers\n"
    "\n"
    "If output.png is omitted, the input file name is used with the extension\n"
    ".png. If the output ends with / or \\ it is used as a directory.\n"
    "\n"
    "Exit codes: 0 = success, 1..12 = library error code, 64 = wrong usage\n";

// A usage error: the message, an empty line and the usage text, all on
// standard error.
int usage_error(const char *format, const char *value) {
    fflush(stdout);
    fprintf(stderr, format, value);
    fputs("\n", stderr);
    fputs(kUsage, stderr);
    return kExitUsage;
}

// The long message for a library code, after "Error <code>: ". Standard
// output is flushed first so the message follows everything printed before.
void print_long_message(int code, const char *input, const char *output) {
    fflush(stdout);
    fprintf(stderr, "Error %d: ", code);
    switch (code) {
    case IFSDECODE_ERR_ARGUMENT:
        fputs("Invalid file name.\n", stderr);
        break;
    case IFSDECODE_ERR_EXTENSION:
        fprintf(stderr,
                "The input file \"%s\" does not have the extension .fif.\n"
                "  Only files whose names end in .fif (any upper/lower case) are accepted.\n",
                input);
        break;
    case IFSDECODE_ERR_OPEN:
        fprintf(stderr,
                "The input file \"%s\" cannot be opened.\n"
                "  Check that the file exists, the path is correct and you have read permission.\n",
                input);
        break;
    case IFSDECODE_ERR_UNKNOWN:
        fprintf(stderr, "\"%s\" is not a Fractal Image Format file (no FTC/FIF1 signature found).\n", input);
        break;
    case IFSDECODE_ERR_VIDEO:
        fprintf(stderr,
                "\"%s\" is a fractal VIDEO file (P.OEM or FJF video).\n"
                "  Videos cannot be converted to PNG.\n"
                "  Tip: \"ifsdecode %s --info\" shows details of the video.\n",
                input, input);
        break;
    case IFSDECODE_ERR_UNSUPPORTED:
        fprintf(stderr,
                "\"%s\" uses a variant of the fractal format that is not supported.\n"
                "  Tip: \"ifsdecode %s --info\" shows which variant it is.\n",
                input, input);
        break;
    case IFSDECODE_ERR_DAMAGED:
        fprintf(stderr,
                "\"%s\" is damaged, incomplete or inconsistent (a format check failed).\n"
                "  Tip: \"ifsdecode %s --info\" shows the readable header details.\n",
                input, input);
        break;
    case IFSDECODE_ERR_TEMPLATE:
        fprintf(stderr,
                "\"%s\" needs an external template file (*.ftt) that was not found.\n"
                "  Copy the .ftt file into the same directory as the .fif file.\n"
                "  Tip: \"ifsdecode %s --info\" shows the name of the required .ftt file.\n",
                input, input);
        break;
    case IFSDECODE_ERR_MEMORY:
        fprintf(stderr, "Not enough memory to process \"%s\".\n", input);
        break;
    case IFSDECODE_ERR_TOO_LARGE:
        fprintf(stderr, "\"%s\" is too large (limits: 1 GiB file size, 268 million pixels).\n", input);
        break;
    case IFSDECODE_ERR_WRITE:
        fprintf(stderr,
                "The output file \"%s\" cannot be written.\n"
                "  Check that the directory exists, is writable and the disk is not full.\n",
                output ? output : "");
        break;
    default:
        fputs("Unexpected error.\n", stderr);
        break;
    }
}

// The default output name: the input's base name (after its last "/", "\\"
// or ":") without its extension, plus ".png", placed next to the input or,
// when `directory` is given, in that directory. A base name whose only "." is
// its first character has no extension. Empty when memory runs out.
HeapArray<char> derive_output_name(const char *input, const char *directory) {
    const char *base = input;
    for (const char *p = input; *p; ++p)
        if (is_name_separator(*p)) base = p + 1;
    const char *stemEnd = base + strlen(base);
    const char *lastDot = strrchr(base, '.');
    if (lastDot && lastDot != base) stemEnd = lastDot;

    const char *prefix = directory ? directory : input;
    size_t prefixLength = directory ? strlen(directory) : static_cast<size_t>(base - input);
    size_t stemLength = static_cast<size_t>(stemEnd - base);
    HeapArray<char> name(static_cast<char *>(malloc(prefixLength + stemLength + sizeof(".png"))));
    if (!name) return name;
    memcpy(name.get(), prefix, prefixLength);
    memcpy(name.get() + prefixLength, base, stemLength);
    memcpy(name.get() + prefixLength + stemLength, ".png", sizeof(".png"));
    return name;
}

// True when both names exist and are one file (same device and inode), as
// with "a.fif" and "./a.fif", which the textual comparison cannot see.
bool same_existing_file(const char *a, const char *b) {
    struct stat first, second;
    if (stat(a, &first) != 0 || stat(b, &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

int run_information(const char *input) {
    const HeapRecord<ifsdecode_result> result(ifsdecode_process(input, nullptr, IFSDECODE_MODUS_INFO));
    if (!result) {
        print_long_message(IFSDECODE_ERR_MEMORY, input, nullptr);
        return kExitMemory;
    }
    if (result->text) fwrite(result->text, 1, static_cast<size_t>(result->size), stdout);
    int code = result->code;
    if (code == IFSDECODE_ERR_ARGUMENT || code == IFSDECODE_ERR_EXTENSION || code == IFSDECODE_ERR_OPEN ||
        code == IFSDECODE_ERR_MEMORY || code == IFSDECODE_ERR_TOO_LARGE) {
        fputs("\n", stdout);
        print_long_message(code, input, nullptr);
    }
    return -code;
}

int run_conversion(const char *input, const char *outputArgument) {
    // A file-size limit then makes the write fail with the output message
    // instead of killing the tool in the middle of it.
    signal(SIGXFSZ, SIG_IGN);
    if (!has_fif_extension(input)) {
        print_long_message(IFSDECODE_ERR_EXTENSION, input, nullptr);
        return kExitExtension;
    }
    HeapArray<char> derived;
    if (!outputArgument || is_name_separator(outputArgument[strlen(outputArgument) - 1])) {
        derived = derive_output_name(input, outputArgument);
        if (!derived) {
            print_long_message(IFSDECODE_ERR_MEMORY, input, nullptr);
            return kExitMemory;
        }
    }
    const char *output = derived ? derived.get() : outputArgument;
    int status = 0;
    if (equal_ignoring_case(input, output) || same_existing_file(input, output)) {
        fflush(stdout);
        fprintf(stderr,
                "Error: input and output are the same file (\"%s\").\n"
                "  Choose a different output name, e.g. one ending in .png.\n",
                input);
        status = kExitUsage;
    } else if (!derived && ends_in_fif(output)) {
        // Most often a shell pattern such as *.fif that matched two files:
        // the second one would be overwritten with a PNG.
        fflush(stdout);
        fprintf(stderr,
                "Error: the output name \"%s\" ends in .fif; the tool writes PNG files only.\n"
                "  Choose a different output name, e.g. one ending in .png.\n",
                output);
        status = kExitUsage;
    } else {
        int32_t ignoredSize;
        bool existed = query_file_size(output, &ignoredSize);
        printf("Converting \"%s\" -> \"%s\" ...\n", input, output);
        fflush(stdout);
        const HeapRecord<ifsdecode_result> result(ifsdecode_process(input, output, IFSDECODE_MODUS_WRITE_PNG));
        if (!result) {
            print_long_message(IFSDECODE_ERR_MEMORY, input, output);
            status = kExitMemory;
        } else if (result->code != 0) {
            print_long_message(result->code, input, output);
            status = -result->code;
        } else {
            int32_t fifSize, pngSize;
            query_file_size(input, &fifSize);
            // A device or pipe has no size to query (and was not counted as
            // an existing file): the library says how many bytes went into it.
            if (result->size > 0)
                pngSize = static_cast<int32_t>(static_cast<uint32_t>(result->size));
            else
                query_file_size(output, &pngSize);
            write_success_lines(stdout, existed, result->width, result->height, fifSize, pngSize);
        }
    }
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    printf("ifsdecode v%s / libifsdecode v%s - fractal image to PNG converter\n\n", kToolVersion, kLibraryVersion);
    fflush(stdout);

    const char *input = nullptr;
    const char *output = nullptr;
    bool info = false;
    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        if (argument[0] == '\0') {
            fflush(stdout);
            fprintf(stderr, "Error: empty file name given as argument %d.\n\n", i);
            fputs(kUsage, stderr);
            return kExitUsage;
        }
        if (equal_ignoring_case(argument, "--help") || equal_ignoring_case(argument, "-h") ||
            strcmp(argument, "/?") == 0) {
            fputs(kUsage, stdout);
            return 0;
        }
        if (equal_ignoring_case(argument, "--version") || equal_ignoring_case(argument, "-v")) {
            printf("ifsdecode     %s\nlibifsdecode  %s\n", kToolVersion, kLibraryVersion);
            return 0;
        }
        if (equal_ignoring_case(argument, "--info") || equal_ignoring_case(argument, "-i")) {
            info = true;
            continue;
        }
        if (argument[0] == '-' && argument[1] != '\0') return usage_error("Error: unknown option \"%s\".\n", argument);
        if (!input)
            input = argument;
        else if (!output)
            output = argument;
        else
            return usage_error("Error: too many arguments (\"%s\").\n", argument);
    }
    if (!input) {
        fflush(stdout);
        fputs("Error: no input file given.\n\n", stderr);
        fputs(kUsage, stderr);
        return kExitUsage;
    }
    if (info) {
        if (output) return usage_error("Error: --info does not take an output file (\"%s\").\n", output);
        return run_information(input);
    }
    return run_conversion(input, output);
}
