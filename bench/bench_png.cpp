// PNG encoder throughput: our encoder against libpng (zlib level 1 and 6, all
// five filters tried per row) on three 2048 x 2048 pictures: a photo-like one
// (smooth shading, fine texture, mild sensor noise), a noisy one (random
// bytes) and a grainy one (the smooth shading with a one-level grain in two
// thirds of the samples). Prints MB/s of RGB input (best of a few runs), the
// output size, the ratio to libpng level 1, and the peak heap memory of our
// encode.
//
// The decoded pictures of whole conversions are harder on the match search
// than the photo-like one here (more literals and short matches, runs of
// zeros, long matches with many candidates): with --decoded the pictures are
// instead those decoded from the .fif files in DIR (for example those that
// `bench_convert --write DIR` writes), in name order; `only` keeps the files
// whose names contain it.
//
// Usage: bench_png [size] [runs] [ours] [picture]   ("ours" skips libpng and a
//                                                   picture name keeps that
//                                                   picture alone, for profiling)
//        bench_png --decoded DIR [runs] [ours] [only]
#include <dirent.h>
#include <malloc.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "grow_buffer.h"
#include "ifsdecode.h"
#include "png/png_stream.h"
#include "support/test_files.h"

#include "heap_counter.h"

namespace {

// Smooth shading as in a photograph: soft gradients, a few smooth shapes and
// gentle lighting.
void scene_base(double u, double v, double base[3]) {
    double du = u - 0.6, dv = v - 0.4;
    double disc = du * du + dv * dv < 0.04 ? 40 * (1 - (du * du + dv * dv) / 0.04) : 0;
    base[0] = 120 + 90 * std::sin(3.1 * u + 1.7 * v) + disc;
    base[1] = 110 + 80 * std::cos(2.3 * v - 1.1 * u);
    base[2] = 100 + 70 * std::sin(4.0 * u * v + 0.5) - disc / 2;
}

uint8_t clamp_sample(double value) {
    long rounded = std::lround(value);
    return static_cast<uint8_t>(rounded < 0 ? 0 : rounded > 255 ? 255 : rounded);
}

// A photo-like picture: the smooth scene plus a fine surface texture of a
// few levels (shared by the three channels, as brightness detail is) and
// mild sensor noise, Gaussian with a standard deviation of half a level per
// sample, so about a third of the samples are off by one.
std::vector<uint8_t> photo_picture(int size) {
    std::mt19937 random(1);
    std::normal_distribution<double> sensor(0.0, 0.5);
    std::vector<uint8_t> rgb(static_cast<size_t>(size) * size * 3);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            double u = static_cast<double>(x) / size, v = static_cast<double>(y) / size;
            double base[3];
            scene_base(u, v, base);
            double texture = 1.5 * std::sin(0.37 * x + 0.21 * y) * std::sin(0.13 * x - 0.29 * y) +
                             0.8 * std::sin(0.05 * x * (1 + v));
            for (int c = 0; c < 3; ++c) {
                rgb[(static_cast<size_t>(y) * size + x) * 3 + c] = clamp_sample(base[c] + texture + sensor(random));
            }
        }
    }
    return rgb;
}

// The smooth scene with a random -1, 0 or +1 added to every sample: two
// thirds of the samples off by one, the hard case for the match search.
std::vector<uint8_t> grainy_picture(int size) {
    std::mt19937 random(3);
    std::vector<uint8_t> rgb(static_cast<size_t>(size) * size * 3);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            double base[3];
            scene_base(static_cast<double>(x) / size, static_cast<double>(y) / size, base);
            for (int c = 0; c < 3; ++c) {
                int grain = static_cast<int>(random() % 3) - 1;
                rgb[(static_cast<size_t>(y) * size + x) * 3 + c] = clamp_sample(std::floor(base[c]) + grain);
            }
        }
    }
    return rgb;
}

std::vector<uint8_t> noisy_picture(int size) {
    std::mt19937 random(2);
    std::vector<uint8_t> rgb(static_cast<size_t>(size) * size * 3);
    for (auto &v : rgb) v = static_cast<uint8_t>(random());
    return rgb;
}

struct Picture {
    std::string name;
    int width;
    int height;
    std::vector<uint8_t> rgb;
};

size_t encode_ours(const Picture &picture) {
    GrowBuffer stream = {};
    int code = png_encode_rgb(picture.width, picture.height, picture.rgb.data(), &stream);
    size_t length = code == 0 ? stream.length : 0;
    buffer_release(&stream);
    return length;
}

void write_to_vector(png_structp png, png_bytep data, png_size_t length) {
    auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

size_t encode_libpng(const Picture &picture, int level) {
    const std::vector<uint8_t> &rgb = picture.rgb;
    std::vector<uint8_t> out;
    out.reserve(rgb.size() + rgb.size() / 8);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 0;
    }
    png_set_write_fn(png, &out, write_to_vector, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, 0, PNG_ALL_FILTERS);
    png_set_compression_level(png, level);
    png_write_info(png, info);
    for (int y = 0; y < picture.height; ++y) png_write_row(png, rgb.data() + static_cast<size_t>(y) * picture.width * 3);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out.size();
}

struct Timing {
    double bestSeconds = 1e30;
    size_t outputBytes = 0;
    double megabytes_per_second(size_t inputBytes) const { return static_cast<double>(inputBytes) / 1e6 / bestSeconds; }
};

void time_once(Timing *timing, const std::function<size_t()> &encode) {
    auto start = std::chrono::steady_clock::now();
    timing->outputBytes = encode();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds < timing->bestSeconds) timing->bestSeconds = seconds;
}

// The pictures decoded from the .fif files of `dir` whose names contain
// `only` (all for null), in name order; false when one cannot be decoded.
bool decoded_pictures(const char *dir, const char *only, std::vector<Picture> *pictures) {
    std::vector<std::string> names;
    if (DIR *listing = opendir(dir)) {
        while (const dirent *entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".fif") == 0 &&
                (!only || name.find(only) != std::string::npos)) {
                names.push_back(name);
            }
        }
        closedir(listing);
    }
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        const Bytes file = read_file(std::string(dir) + "/" + name);
        ifsdecode_image *image = ifsdecode_decode_memory(file.data(), file.size(), nullptr);
        if (!image || image->code != 0) {
            fprintf(stderr, "bench_png: %s cannot be decoded\n", name.c_str());
            free(image);
            return false;
        }
        pictures->push_back({name.substr(0, name.size() - 4), image->width, image->height,
                             std::vector<uint8_t>(image->pixels, image->pixels + image->size)});
        free(image);
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    const bool decoded = argc > 2 && strcmp(argv[1], "--decoded") == 0;
    const int first = decoded ? 3 : 2;  // the runs argument and those after it
    int size = decoded ? 0 : argc > 1 ? atoi(argv[1]) : 2048;
    int runs = argc > first ? atoi(argv[first]) : 3;
    bool oursOnly = argc > first + 1 && strcmp(argv[first + 1], "ours") == 0;
    const char *only = argc > first + 2 ? argv[first + 2] : nullptr;
    if ((!decoded && size < 1) || runs < 1) {
        fprintf(stderr, "usage: bench_png [size] [runs] [ours] [picture]\n"
                        "       bench_png --decoded DIR [runs] [ours] [only]\n");
        return 64;
    }
    std::vector<Picture> pictures;
    if (decoded) {
        if (!decoded_pictures(argv[2], only, &pictures)) return 1;
        if (pictures.empty()) {
            fprintf(stderr, "bench_png: no .fif files in %s\n", argv[2]);
            return 64;
        }
        printf("RGB pictures decoded from %s, best of %d runs\n", argv[2], runs);
    } else {
        auto wanted = [&](const char *name) { return !only || strcmp(only, name) == 0; };
        if (wanted("photo")) pictures.push_back({"photo", size, size, photo_picture(size)});
        if (wanted("noisy")) pictures.push_back({"noisy", size, size, noisy_picture(size)});
        if (wanted("grainy")) pictures.push_back({"grainy", size, size, grainy_picture(size)});
        if (pictures.empty()) {
            fprintf(stderr, "bench_png: no picture named %s (photo, noisy, grainy)\n", only);
            return 64;
        }
        printf("%d x %d RGB pictures, %.1f MB of input each, best of %d runs\n", size, size,
               static_cast<double>(pictures[0].rgb.size()) / 1e6, runs);
    }
    int column = 7;  // the width of the name column
    for (const Picture &picture : pictures) column = std::max(column, static_cast<int>(picture.name.size()));
    for (const Picture &picture : pictures) {
        const auto &rgb = picture.rgb;
        const char *name = picture.name.c_str();
        // The encoders take turns, so that a busy machine slows all alike.
        Timing ours, level1, level6;
        for (int i = 0; i < runs; ++i) {
            time_once(&ours, [&] { return encode_ours(picture); });
            if (oursOnly) continue;
            time_once(&level1, [&] { return encode_libpng(picture, 1); });
            time_once(&level6, [&] { return encode_libpng(picture, 6); });
        }
        const double oursRate = ours.megabytes_per_second(rgb.size());
        const double level1Rate = level1.megabytes_per_second(rgb.size());
        const double level6Rate = level6.megabytes_per_second(rgb.size());

        heap_counting_start();
        encode_ours(picture);
        const long long peak = heap_counting_stop();

        if (oursOnly) {
            printf("%-*s ours      %8.1f MB/s  %10zu bytes\n", column, name, oursRate, ours.outputBytes);
        } else {
            printf("%-*s ours      %8.1f MB/s  %10zu bytes  %.2fx libpng level 1\n", column, name, oursRate,
                   ours.outputBytes, oursRate / level1Rate);
            printf("%-*s libpng 1  %8.1f MB/s  %10zu bytes\n", column, name, level1Rate, level1.outputBytes);
            printf("%-*s libpng 6  %8.1f MB/s  %10zu bytes  (ours %.2fx)\n", column, name, level6Rate,
                   level6.outputBytes, oursRate / level6Rate);
        }
        printf("%-*s ours peak heap during encode %.1f MB (output %.1f MB, RGB input %.1f MB held by the caller)\n",
               column, name, static_cast<double>(peak) / 1e6, static_cast<double>(ours.outputBytes) / 1e6,
               static_cast<double>(rgb.size()) / 1e6);
    }
    return 0;
}
