// PNG writing on several threads gives the bytes of one thread: the zlib
// stream of segments parsed apart and joined, for inputs built to make the
// joins hard, on every processor path, thread count and segment length; the
// rows filtered in parallel; and whole PNG files.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "../png/reference_encoder.h"
#include "ifsdecode.h"
#include "png/deflate.h"
#include "png/deflate_segment.h"
#include "png/png_filter.h"
#include "png/png_stream.h"
#include "support/fif1_fixtures.h"
#include "support/fif1_writer.h"
#include "support/photo_picture.h"
#include "support/png_read.h"
#include "support/png_test_util.h"

namespace {

const uint32_t kThreadCounts[] = {2, 3, 8, 64};

Bytes threaded_zlib(const Bytes &input, CpuPath path, uint32_t threads, uint64_t segmentLength) {
    GrowBuffer stream = {};
    const int code = zlib_compress_threads(input.data(), input.size(), &stream, path, threads, segmentLength);
    Bytes out;
    if (code == 0 && !stream.failed) out.assign(stream.data, stream.data + stream.length);
    buffer_release(&stream);
    return out;
}

constexpr uint64_t kCut = 5000;  // the segment length the join cases are built around

// Inputs whose parses cross the cut points kCut, 2 kCut, ... in the ways
// that make joining hard.
std::vector<std::pair<std::string, Bytes>> join_inputs() {
    std::vector<std::pair<std::string, Bytes>> inputs;
    inputs.push_back({"noise", random_bytes(40000, 1, 256)});
    inputs.push_back({"two letters", random_bytes(40000, 2, 2)});
    // Zero runs of 300 to 3000 bytes around every cut: matches of 258 that
    // step over it, out of step with the parse that starts there.
    Bytes runs = random_bytes(8 * kCut, 3, 256);
    for (uint64_t cut = kCut; cut < runs.size(); cut += kCut) {
        const uint64_t before = 100 + cut / kCut * 97 % 1500, after = 200 + cut / kCut * 61 % 1500;
        for (uint64_t i = cut - before; i < cut + after; ++i) runs[i] = 0;
    }
    inputs.push_back({"runs over the cuts", runs});
    // One run much longer than the marked stretches around a cut, and a
    // periodic stretch over two cuts: the parses never meet inside them.
    Bytes longRun = random_bytes(8 * kCut, 4, 256);
    for (uint64_t i = kCut - 700; i < 3 * kCut + 900; ++i) longRun[i] = 0x55;
    const Bytes motif = random_bytes(37, 5, 256);
    for (uint64_t i = 5 * kCut - 3000; i < 7 * kCut + 3000; ++i) longRun[i] = motif[i % motif.size()];
    inputs.push_back({"runs over several cuts", longRun});
    // A copy of earlier bytes that ends exactly at each cut (then a byte
    // the copy does not continue with), and one that starts exactly there.
    Bytes exact = random_bytes(8 * kCut, 6, 256);
    for (uint64_t cut = kCut; cut + 300 < exact.size(); cut += kCut) {
        const uint64_t length = cut / kCut % 2 ? 200 : 258;
        for (uint64_t i = 0; i < length; ++i) exact[cut - length + i] = exact[cut - 2000 + i];
        exact[cut] = static_cast<uint8_t>(exact[cut - 2000 + length] ^ 0x80);
        for (uint64_t i = 0; i < 258; ++i) exact[cut + 1 + i] = exact[cut - 3000 + i];
    }
    inputs.push_back({"copies ending and starting at the cuts", exact});
    // Every byte a copy of the one 32767 before it: after each cut, matches
    // reach back to the far edge of the window.
    Bytes far = random_bytes(32767 + 4 * kCut, 7, 256);
    for (size_t i = 32767; i < far.size(); ++i) far[i] = far[i - 32767];
    inputs.push_back({"repeats from the window's far edge", far});
    // Filtered rows of a photograph-like picture.
    RgbPicture photo = make_photo_picture(160, 90, 2);
    inputs.push_back({"photo rows", library_filter(photo.width, photo.height, photo.pixels)});
    return inputs;
}

// Every input with segment lengths around and far below the cut, on every
// path and every thread count: the bytes of the plain encoder (which one
// thread gives on every path), and they inflate to the input.
TEST(PngThreads, SegmentedDeflateGivesTheOneThreadBytes) {
    for (const auto &[name, input] : join_inputs()) {
        const Bytes reference = reference_zlib(input);
        for (uint64_t segment : {kCut, kCut - 1, kCut + 1, uint64_t(997), uint64_t(4096), uint64_t(9000)}) {
            EXPECT_EQ(first_difference(threaded_zlib(input, cpu_best_path(), 3, segment), reference), "")
                << name << ", segments of " << segment;
        }
        for (CpuPath path : available_paths()) {
            EXPECT_EQ(first_difference(threaded_zlib(input, path, 3, kCut), reference), "")
                << name << ", " << path_name(path);
        }
        // The thread count changes only which thread parses which segment.
        for (uint32_t threads : kThreadCounts) {
            EXPECT_EQ(first_difference(threaded_zlib(input, cpu_best_path(), threads, kCut), reference), "")
                << name << ", threads " << threads;
        }
        Bytes inflated;
        ASSERT_TRUE(inflate_zlib(threaded_zlib(input, cpu_best_path(), 8, kCut), &inflated)) << name;
        EXPECT_TRUE(inflated == input) << name;
    }
}

// Random mixtures of noise, runs, short periods and copies of earlier bytes,
// in segments of random lengths: joins at every kind of place.
TEST(PngThreads, RandomMixturesInRandomSegments) {
    std::mt19937 random(9);
    for (int round = 0; round < 40; ++round) {
        Bytes input;
        const size_t length = 5000 + random() % 40000;
        while (input.size() < length) {
            const size_t piece = 1 + random() % 3000;
            switch (random() % 4) {
            case 0:
                for (size_t i = 0; i < piece; ++i) input.push_back(static_cast<uint8_t>(random()));
                break;
            case 1:
                input.insert(input.end(), piece, static_cast<uint8_t>(random() % 3));
                break;
            case 2: {
                const size_t period = 1 + random() % 12;
                for (size_t i = 0; i < piece; ++i) input.push_back(static_cast<uint8_t>(i % period * 37));
                break;
            }
            default:
                if (input.size() > piece) {
                    const size_t from = random() % (input.size() - piece);
                    for (size_t i = 0; i < piece; ++i) {
                        const uint8_t earlier = input[from + i];
                        input.push_back(earlier);
                    }
                }
            }
        }
        const uint64_t segment = 100 + random() % 12000;
        ASSERT_EQ(first_difference(threaded_zlib(input, cpu_best_path(), 3, segment), library_zlib(input)), "")
            << "round " << round << ", segments of " << segment;
    }
}

// Inputs of a few bytes cut into segments of one to a few bytes: more
// segments than bytes a parse can step over, and the last positions that
// have no hash.
TEST(PngThreads, TinyInputsInTinySegments) {
    std::mt19937 random(7);
    for (size_t length = 0; length <= 40; ++length) {
        const Bytes input = random_bytes(length, random(), 1 + length % 3);
        const Bytes reference = library_zlib(input);
        for (uint64_t segment : {1u, 2u, 3u, 5u}) {
            ASSERT_EQ(first_difference(threaded_zlib(input, cpu_best_path(), 3, segment), reference), "")
                << "length " << length << ", segments of " << segment;
        }
        if (length % 10 == 0) {
            EXPECT_EQ(threaded_zlib(input, cpu_best_path(), 64, 1), reference) << "length " << length;
            EXPECT_EQ(threaded_zlib(input, cpu_best_path(), 64, 0), reference) << "length " << length;
        }
    }
}

// The input of a segmented compression handed over on request, as the PNG
// writer's segments make their rows: every stretch asked for must lie inside
// the input, and the bytes around it in the worker's block are left as the
// last stretch left them, so a parse that read outside what it asked for
// would give other bytes.
struct MadeInput {
    const Bytes *input;
    bool outside = false;
};

int make_from_bytes(void *context, uint32_t, uint64_t from, uint64_t to, uint8_t *target) {
    MadeInput *made = static_cast<MadeInput *>(context);
    if (from >= to || to > made->input->size()) {
        made->outside = true;
        return IFSDECODE_ERR_MEMORY;
    }
    memcpy(target, made->input->data() + from, static_cast<size_t>(to - from));
    return 0;
}

// The pieces handed over, from whichever thread wrote each: where each lay
// and how long it was.
struct HandedPieces {
    std::mutex lock;
    std::vector<std::pair<const uint8_t *, uint64_t>> seen;  // by piece number
};

void note_piece(void *context, uint64_t piece, uint8_t *data, uint64_t size) {
    HandedPieces *handed = static_cast<HandedPieces *>(context);
    std::lock_guard<std::mutex> hold(handed->lock);
    if (handed->seen.size() <= piece) handed->seen.resize(piece + 1);
    handed->seen[piece] = {data, size};
}

// A zlib stream compressed to pieces, the gaps between them dropped; empty
// when the pieces were not laid out as asked.
Bytes zlib_in_pieces(const Bytes &input, bool made, uint64_t pieceBytes, uint64_t gap, uint64_t after,
                     uint32_t threads, uint64_t segmentLength) {
    MadeInput source = {&input};
    const DeflateSource from = made ? DeflateSource{nullptr, input.size(), 0, make_from_bytes, nullptr, &source}
                                    : DeflateSource{input.data(), input.size(), 0, nullptr, nullptr, nullptr};
    GrowBuffer stream = {};
    const uint8_t lead[3] = {1, 2, 3};  // the stream goes after what the buffer holds
    buffer_append_bytes(&stream, lead, sizeof lead);
    HandedPieces handed;
    const DeflateTarget target = {&stream, pieceBytes, gap, after, note_piece, &handed};
    const int code = zlib_compress_to_pieces(from, target, cpu_best_path(), threads, segmentLength);
    Bytes out;
    bool laidOut = code == 0 && !source.outside && stream.capacity - stream.length >= after &&
                   memcmp(stream.data, lead, sizeof lead) == 0;
    for (uint64_t k = 0, at = sizeof lead; laidOut && at < stream.length; ++k, at += pieceBytes + gap) {
        const uint64_t size = stream.length - at < pieceBytes ? stream.length - at : pieceBytes;
        // Every piece but the last is full, and each was handed over where it lies.
        laidOut = k < handed.seen.size() && handed.seen[k].first == stream.data + at && handed.seen[k].second == size &&
                  (size == pieceBytes || at + size == stream.length);
        out.insert(out.end(), stream.data + at, stream.data + at + size);
        if (laidOut && at + size == stream.length) laidOut = handed.seen.size() == k + 1;
    }
    if (!laidOut) out.clear();
    buffer_release(&stream);
    return out;
}

// The zlib stream laid out in pieces with gaps between them gives the one-
// thread bytes piece by piece, for input held whole and input made on
// request: pieces of one byte, of a few bytes (so range edges and the
// header, block end and checksum fall at every place of a piece), and
// large; segments shorter and longer than the window before them, and
// inputs that fit one segment.
TEST(PngThreads, StreamInPiecesWithGapsGivesTheOneThreadBytes) {
    const struct {
        uint64_t pieceBytes, gap, after;
    } layouts[] = {{7, 5, 3}, {4096, 12, 17}, {1 << 20, 0, 0}};
    for (const auto &[name, input] : join_inputs()) {
        const Bytes reference = reference_zlib(input);
        EXPECT_EQ(first_difference(zlib_in_pieces(input, true, 1, 12, 0, 3, kCut), reference), "")
            << name << ", pieces of one byte";
        for (const auto &layout : layouts) {
            for (bool made : {false, true}) {
                for (uint64_t segment : {kCut, uint64_t(997), uint64_t(1) << 20}) {
                    EXPECT_EQ(first_difference(zlib_in_pieces(input, made, layout.pieceBytes, layout.gap,
                                                              layout.after, 3, segment),
                                               reference),
                              "")
                        << name << ", pieces of " << layout.pieceBytes << ", made " << made << ", segments of "
                        << segment;
                }
            }
        }
        for (uint32_t threads : {1u, 2u, 8u, 64u}) {
            EXPECT_EQ(first_difference(zlib_in_pieces(input, true, 4096, 12, 0, threads, kCut), reference), "")
                << name << ", threads " << threads;
        }
    }
    for (size_t length = 0; length <= 12; ++length) {
        const Bytes input = random_bytes(length, 11, 2);
        EXPECT_EQ(zlib_in_pieces(input, true, 3, 2, 1, 3, 1), reference_zlib(input)) << "length " << length;
        EXPECT_EQ(zlib_in_pieces(input, true, 3, 2, 1, 3, 100), reference_zlib(input)) << "length " << length;
    }
}

Bytes threaded_png(int width, int height, const Bytes &rgb, uint32_t threads) {
    GrowBuffer stream = {};
    const int code = png_encode_rgb_threads(width, height, rgb.data(), &stream, threads);
    Bytes out;
    if (code == 0 && !stream.failed) out.assign(stream.data, stream.data + stream.length);
    buffer_release(&stream);
    return out;
}

// Whole PNG files: rows filtered in bands, the zlib stream in segments of
// the chosen length (several at these sizes), the CRCs of several IDAT
// chunks; a picture of one colour, whose long runs keep the parses apart,
// and pictures shorter than a band.
TEST(PngThreads, PngFilesGiveTheOneThreadBytes) {
    const RgbPicture photo = make_photo_picture(640, 360, 4);
    struct Case {
        std::string name;
        int width, height;
        Bytes rgb;
    };
    std::vector<Case> cases = {
        {"photo", photo.width, photo.height, photo.pixels},
        {"noise over two IDAT chunks", 800, 500, noisy_picture(800, 500, 5)},
        {"one colour", 600, 300, {}},
        {"smooth, five rows", 2000, 5, smooth_picture(2000, 5, 6)},
        {"one pixel", 1, 1, {10, 20, 30}},
    };
    cases[2].rgb.resize(600 * 300 * 3);
    for (size_t i = 0; i < cases[2].rgb.size(); ++i) cases[2].rgb[i] = static_cast<uint8_t>(0x30 + i % 3);
    for (const Case &c : cases) {
        const Bytes one = library_png(c.width, c.height, c.rgb);
        ASSERT_FALSE(one.empty()) << c.name;
        for (uint32_t threads : kThreadCounts) {
            EXPECT_EQ(first_difference(threaded_png(c.width, c.height, c.rgb, threads), one), "")
                << c.name << ", threads " << threads;
        }
        HeapArray<uint8_t> block;
        uint64_t length = 0;
        for (CpuPath path : available_paths()) {
            ASSERT_EQ(png_filter_rows_threads(c.width, c.height, c.rgb.data(), &block, &length, path, 8), 0);
            EXPECT_TRUE(Bytes(block.get(), block.get() + length) == library_filter(c.width, c.height, c.rgb, path))
                << c.name << ", " << path_name(path);
        }
    }
    // libpng reads the several chunks back to the picture.
    const DecodedPng noisy = decode_png(threaded_png(800, 500, cases[1].rgb, 8));
    ASSERT_TRUE(noisy.ok) << noisy.error;
    EXPECT_TRUE(noisy.rgb == cases[1].rgb);
    std::vector<PngChunk> chunks;
    ASSERT_TRUE(split_png_chunks(threaded_png(800, 500, cases[1].rgb, 8), &chunks));
    EXPECT_EQ(chunks.size(), 4u) << "IHDR, two IDAT, IEND";
}

// A plane of smooth gradients with a little noise (so that the rows above
// steer the filters): stride `stride`, `lumaRows` luminance rows and half as
// many chroma rows, of which the top-left width x height part is the picture.
PlanePicture smooth_plane(int32_t width, int32_t height, int32_t stride, int32_t lumaRows, int32_t colourMode,
                          uint32_t seed) {
    const size_t size = static_cast<size_t>(stride) * (lumaRows + lumaRows / 2);
    HeapArray<uint8_t> plane = heap_array<uint8_t>(size);
    std::mt19937 random(seed);
    for (size_t i = 0; i < size; ++i) {
        const size_t x = i % static_cast<size_t>(stride), y = i / static_cast<size_t>(stride);
        plane[i] = static_cast<uint8_t>(seed + 9 * x + y + random() % 3);
    }
    return PlanePicture{std::move(plane), stride, lumaRows, colourMode, width, height};
}

Bytes plane_png(PlanePicture picture, uint32_t threads) {
    GrowBuffer out = {};
    const int code = png_encode_plane_threads_taking(&picture, &out, threads);
    EXPECT_FALSE(picture.plane) << "the plane is released";
    Bytes bytes;
    if (code == 0 && !out.failed) bytes.assign(out.data, out.data + out.length);
    buffer_release(&out);
    return bytes;
}

// The threaded writer of a plane converts each band of rows, and the row
// above it, on the thread that filters them: heights at and around the
// band length and its multiples, and a single row; widths narrower than
// the stride, a single pixel, and rows whose chroma reaches the plane's
// last chroma row; every colour mode and processor path.
TEST(PngThreads, PlaneBandsGiveTheOneThreadBytes) {
    const struct {
        int32_t width, height, stride, lumaRows, colourMode;
    } cases[] = {
        {64, 1, 64, 2, kColourYuv},     {24, 31, 24, 32, kColourYuv},  {40, 32, 48, 32, kColourEuv},
        {40, 33, 40, 34, kColourYuv},   {1, 65, 2, 66, kColourGray},   {96, 97, 96, 98, kColourEuv},
        {200, 130, 208, 136, kColourYuv}, {17, 64, 18, 64, kColourGray},
    };
    uint32_t seed = 40;
    for (const auto &c : cases) {
        const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height) + ", mode " +
                                 std::to_string(c.colourMode);
        const Bytes one = plane_png(smooth_plane(c.width, c.height, c.stride, c.lumaRows, c.colourMode, seed), 1);
        ASSERT_FALSE(one.empty()) << what;
        for (uint32_t threads : kThreadCounts) {
            EXPECT_EQ(first_difference(plane_png(smooth_plane(c.width, c.height, c.stride, c.lumaRows, c.colourMode,
                                                              seed),
                                                 threads),
                                       one),
                      "")
                << what << ", threads " << threads;
        }
        PlanePicture picture = smooth_plane(c.width, c.height, c.stride, c.lumaRows, c.colourMode, seed);
        PlanePicture copy = smooth_plane(c.width, c.height, c.stride, c.lumaRows, c.colourMode, seed);
        RgbImage image = {};
        ASSERT_EQ(plane_picture_to_rgb(&copy, &image), 0);
        HeapArray<uint8_t> pixels(image.pixels);
        const Bytes rgb(pixels.get(), pixels.get() + static_cast<size_t>(c.width) * c.height * 3);
        for (CpuPath path : available_paths()) {
            HeapArray<uint8_t> block;
            uint64_t length = 0;
            ASSERT_EQ(png_filter_plane_threads(&picture, &block, &length, path, 3), 0);
            EXPECT_TRUE(Bytes(block.get(), block.get() + length) == library_filter(c.width, c.height, rgb, path))
                << what << ", " << path_name(path);
        }
        ++seed;
    }
}

Bytes segmented_png(int32_t width, int32_t height, const Bytes *rgb, PlanePicture *picture, uint32_t threads,
                    uint64_t segmentLength) {
    GrowBuffer out = {};
    const int code = png_encode_threads_segmented(width, height, rgb ? rgb->data() : nullptr, picture, &out, threads,
                                                  segmentLength);
    Bytes bytes;
    if (code == 0 && !out.failed) bytes.assign(out.data, out.data + out.length);
    buffer_release(&out);
    return bytes;
}

// The threaded writer's segments filter the rows they read themselves: cuts
// at a row's start, inside a row and its type byte, segments shorter than a
// row and than the window before them, and black stretches whose long runs
// keep the parses apart until segments are parsed anew from rows made once
// more; from an RGB picture and from a plane, on 1 to 64 threads.
TEST(PngThreads, SegmentsMakeTheirOwnRowsAtEveryCut) {
    const int32_t width = 100, height = 260;
    const uint64_t stride = 3 * width + 1;
    RgbPicture photo = make_photo_picture(width, height, 8);
    for (size_t i = 3 * width * 90; i < 3 * width * 170; ++i) photo.pixels[i] = 0;
    const Bytes one = library_png(width, height, photo.pixels);
    ASSERT_FALSE(one.empty());
    const uint64_t cuts[] = {40 * stride, 40 * stride + 1, 37 * stride + 150, 32768, 1000, 7 * stride - 1};
    for (uint64_t segment : cuts) {
        for (uint32_t threads : {1u, 2u, 3u, 8u, 64u}) {
            EXPECT_EQ(first_difference(segmented_png(width, height, &photo.pixels, nullptr, threads, segment), one),
                      "")
                << "RGB, segments of " << segment << ", threads " << threads;
        }
    }
    // A plane whose picture is narrower than its stride, with black rows.
    auto flat_plane = [] {
        PlanePicture plane = smooth_plane(90, 200, 96, 200, kColourYuv, 3);
        for (int32_t y = 60; y < 140; ++y) memset(plane.plane.get() + static_cast<size_t>(y) * 96, 0, 96);
        for (int32_t y = 200 + 30; y < 200 + 70; ++y) memset(plane.plane.get() + static_cast<size_t>(y) * 96, 0x80, 96);
        return plane;
    };
    const Bytes planeOne = plane_png(flat_plane(), 1);
    ASSERT_FALSE(planeOne.empty());
    for (uint64_t segment : {uint64_t(271) * 33, uint64_t(271) * 33 + 5, uint64_t(3000), uint64_t(1) << 20}) {
        for (uint32_t threads : {1u, 2u, 3u, 8u, 64u}) {
            PlanePicture plane = flat_plane();
            EXPECT_EQ(first_difference(segmented_png(0, 0, nullptr, &plane, threads, segment), planeOne), "")
                << "plane, segments of " << segment << ", threads " << threads;
            EXPECT_FALSE(plane.plane) << "the plane is released";
        }
    }
}

// A zlib stream over several IDAT chunks, in segments whose bit ranges end
// at many places against the chunks' borders: every chunk's length and CRC
// as one thread writes them, and libpng reads the picture back.
TEST(PngThreads, ChunksWrittenInPlaceOverManySegments) {
    const int32_t width = 700, height = 1100;
    const Bytes rgb = noisy_picture(width, height, 12);
    const Bytes one = library_png(width, height, rgb);
    std::vector<PngChunk> chunks;
    ASSERT_TRUE(split_png_chunks(one, &chunks));
    ASSERT_GE(chunks.size(), 5u) << "at least three IDAT chunks";
    for (uint64_t segment : {uint64_t(0), uint64_t(65536), uint64_t(kPngIdatPiece), uint64_t(kPngIdatPiece) + 7}) {
        for (uint32_t threads : {2u, 8u}) {
            const Bytes many = segmented_png(width, height, &rgb, nullptr, threads, segment);
            EXPECT_EQ(first_difference(many, one), "") << "segments of " << segment << ", threads " << threads;
        }
    }
    const DecodedPng decoded = decode_png(segmented_png(width, height, &rgb, nullptr, 8, 65536));
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_TRUE(decoded.rgb == rgb);
}

// The embedder's PNG functions write on the options' threads: a file whose
// filtered rows fill more than one segment gives one thread's bytes.
TEST(PngThreads, EmbedderPngMatchesOneThread) {
    const Bytes file = write_fif1(make_picture(384, 256, true, 5), tiled_options());
    ifsdecode_options options;
    ifsdecode_options_init(&options);
    ifsdecode_result *one = ifsdecode_png_memory(file.data(), file.size(), &options);
    ASSERT_TRUE(one && one->code == 0);
    const Bytes expected(one->data, one->data + one->size);
    free(one);
    ASSERT_GT(expected.size(), 100000u);
    for (uint32_t threads : {2u, 64u}) {
        options.threads = threads;
        ifsdecode_result *many = ifsdecode_png_memory(file.data(), file.size(), &options);
        ASSERT_TRUE(many && many->code == 0) << threads;
        EXPECT_EQ(first_difference(Bytes(many->data, many->data + many->size), expected), "") << threads;
        free(many);
    }
}

}  // namespace
