// Writes the bundled sample files: procedurally generated pictures encoded
// with the fixture encoder, one per domain step.
//
//   make_samples <directory>
#include <cstdio>
#include <exception>
#include <string>

#include "support/fixed_encoder.h"
#include "support/test_files.h"

namespace {

struct Sample {
    const char *name;
    int32_t width;
    int32_t height;
    int domainStep;
};

const Sample kSamples[] = {
    {"shapes.fif", 320, 240, 8},
    {"shapes_fine.fif", 160, 120, 2},
};

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_samples <directory>\n");
        return 64;
    }
    try {
        for (const Sample &s : kSamples) {
            FixedEncoderOptions options;
            options.domainStep = s.domainStep;
            options.searchRadius = s.domainStep == 8 ? 6 : 12;
            options.groupTolerance = 6.0;
            Bytes file = encode_fixed_file(make_test_picture(s.width, s.height), options);
            std::string path = std::string(argv[1]) + "/" + s.name;
            write_file(path, file);
            printf("%s: %d x %d, domain step %d, %zu bytes\n", path.c_str(), s.width, s.height, s.domainStep,
                   file.size());
        }
    } catch (const std::exception &e) {
        fprintf(stderr, "make_samples: %s\n", e.what());
        return 1;
    }
    return 0;
}
