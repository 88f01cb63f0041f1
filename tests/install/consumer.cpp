// C++ consumer of an installed copy found through find_package(ifsdecode):
// the PNG bytes of ifsdecode_process, and the same PNG bytes and the
// pixels through the embedder functions, and the information as JSON.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include <ifsdecode.h>

// Decodes one file through ifsdecode_process and then through the options-based functions, using
// the first result as the reference for the later ones. Checks gather in ok, so a mismatch still
// lets the remaining calls run and print. Exit codes tell failures apart: 2 for wrong arguments, 3
// for a null record, 1 for a failed check.
int main(int argc, char **argv) {
    if (argc != 2) return 2;
    // The records come from a C interface and are released with free, so the default deleter would
    // be wrong here.
    std::unique_ptr<ifsdecode_result, decltype(&std::free)> result(
        ifsdecode_process(argv[1], nullptr, IFSDECODE_MODUS_PNG_BYTES), &std::free);
    if (!result) return 3;
    const unsigned char signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // The size test comes first so that memcmp never reads past a short result.
    bool ok = result->code == 0 && result->size > 8 && std::memcmp(result->data, signature, 8) == 0;
    std::cout << "code " << result->code << ", " << result->width << " x " << result->height << ", "
              << result->size << " PNG bytes\n";

    ifsdecode_options options;
    ifsdecode_options_init(&options);
    std::unique_ptr<ifsdecode_result, decltype(&std::free)> png(ifsdecode_png_file(argv[1], &options), &std::free);
    std::unique_ptr<ifsdecode_image, decltype(&std::free)> image(ifsdecode_decode_file(argv[1], &options),
                                                                 &std::free);
    if (!png || !image) return 3;
    // Equal sizes are established before memcmp, which keeps the read within both buffers.
    ok = ok && png->size == result->size && std::memcmp(png->data, result->data, png->size) == 0 &&
         image->code == 0 && image->width == result->width && image->height == result->height;
    std::cout << "libifsdecode " << ifsdecode_version() << ": " << image->width << " x " << image->height
              << " pixels, " << image->size << " bytes\n";
    std::unique_ptr<ifsdecode_result, decltype(&std::free)> info(ifsdecode_info_file(argv[1], &options), &std::free);
    if (!info) return 3;
    ok = ok && info->code == 0 && info->text && std::strstr(info->text, "\"decodable\":true") != nullptr;
    std::cout << "information document: " << info->size << " bytes\n";
    return ok ? 0 : 1;
}
