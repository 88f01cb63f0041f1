#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "engine/yuv_plane.h"
#include "heap.h"

#include "png/png_stream.h"
#include "support/png_test_util.h"
#include "reference_encoder.h"
#include "support/png_read.h"

namespace {

// Every chunk's CRC is the bitwise CRC-32 of type and data; the IDAT data
// joined together is the reference zlib stream of the reference filter rows.
void expect_well_formed(int width, int height, const Bytes &rgb, const Bytes &png, size_t expectedIdats) {
    std::vector<PngChunk> chunks;
    ASSERT_TRUE(split_png_chunks(png, &chunks));
    ASSERT_EQ(chunks.size(), expectedIdats + 2);
    EXPECT_EQ(chunks.front().type, "IHDR");
    EXPECT_EQ(chunks.back().type, "IEND");
    Bytes zlib;
    for (size_t i = 0; i < chunks.size(); ++i) {
        Bytes typed(chunks[i].type.begin(), chunks[i].type.end());
        typed.insert(typed.end(), chunks[i].data.begin(), chunks[i].data.end());
        EXPECT_EQ(chunks[i].storedCrc, reference_crc32(typed.data(), typed.size())) << "chunk " << i;
        if (i == 0 || i + 1 == chunks.size()) continue;
        EXPECT_EQ(chunks[i].type, "IDAT");
        if (i + 2 < chunks.size()) {
            EXPECT_EQ(chunks[i].data.size(), 1048576u) << "chunk " << i;
        }
        zlib.insert(zlib.end(), chunks[i].data.begin(), chunks[i].data.end());
    }
    EXPECT_TRUE(zlib == reference_zlib(reference_filter_rows(width, height, rgb))) << "zlib stream differs";

    DecodedPng decoded = decode_png(png);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_TRUE(decoded.eightBitRgb);
    EXPECT_EQ(decoded.width, static_cast<uint32_t>(width));
    EXPECT_EQ(decoded.height, static_cast<uint32_t>(height));
    EXPECT_TRUE(decoded.rgb == rgb) << "pixels differ";
}

TEST(PngStream, SinglePixelPictureLayout) {
    Bytes rgb = {10, 20, 30};
    Bytes png = library_png(1, 1, rgb);
    const Bytes head = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A,  // signature
                        0x00, 0x00, 0x00, 0x0D, 'I',  'H',  'D',  'R',  0x00, 0x00, 0x00, 0x01,
                        0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xDE};
    const Bytes iend = {0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    ASSERT_GT(png.size(), head.size() + iend.size());
    EXPECT_EQ(Bytes(png.begin(), png.begin() + static_cast<long>(head.size())), head);
    EXPECT_EQ(Bytes(png.end() - static_cast<long>(iend.size()), png.end()), iend);
    expect_well_formed(1, 1, rgb, png, 1);
}

TEST(PngStream, PicturesReadBackPixelForPixel) {
    struct Case {
        int width, height;
        Bytes rgb;
    };
    const Case cases[] = {
        {7, 5, noisy_picture(7, 5, 1)},
        {1, 30, smooth_picture(1, 30, 2)},
        {123, 45, smooth_picture(123, 45, 3)},
        {64, 64, noisy_picture(64, 64, 4)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        expect_well_formed(c.width, c.height, c.rgb, library_png(c.width, c.height, c.rgb), 1);
    }
}

TEST(PngStream, LongStreamIsSplitIntoFullIdatChunks) {
    // Noise hardly compresses: 600 x 600 gives a zlib stream just over 1 MiB,
    // 1000 x 1000 one of over 3 MiB, whose pieces are moved apart three times.
    for (auto c : {std::pair<int, size_t>{600, 2}, {1000, 4}}) {
        SCOPED_TRACE(c.first);
        Bytes rgb = noisy_picture(c.first, c.first, 9);
        expect_well_formed(c.first, c.first, rgb, library_png(c.first, c.first, rgb), c.second);
    }
}

TEST(PngStream, PlanePicturesGiveTheBytesOfTheirRgbForm) {
    // Noise planes in each colour mode, pictures smaller than their planes
    // (odd sizes too), a grayscale plane that ends after its luminance rows,
    // one whose stream fills several blocks and two IDAT chunks, and tall
    // planes whose converted rows are given back while later rows are read.
    struct Case {
        int mode, stride, lumaRows, width, height;
        bool chroma;
    };
    const Case cases[] = {
        {kColourYuv, 64, 48, 64, 48, true}, {kColourEuv, 40, 30, 37, 29, true},  {kColourGray, 20, 10, 19, 10, false},
        {kColourYuv, 2, 2, 1, 1, true},     {kColourYuv, 620, 600, 620, 600, true},
        {kColourGray, 8200, 260, 8193, 259, false}, {kColourEuv, 6000, 330, 5999, 329, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " mode " + std::to_string(c.mode));
        const size_t rows = static_cast<size_t>(c.lumaRows) + (c.chroma ? c.lumaRows / 2 : 0);
        const Bytes plane = random_bytes(static_cast<size_t>(c.stride) * rows, 11, 256);
        Bytes rgb(static_cast<size_t>(c.width) * c.height * 3);
        RgbImage image{c.width, c.height, rgb.data()};
        convert_yuv420_to_rgb(plane.data(), c.stride, c.lumaRows, c.mode, &image);

        for (const bool giveBackRows : {false, true}) {
            SCOPED_TRACE(giveBackRows ? "rows given back" : "rows kept");
            HeapArray<uint8_t> copy = heap_array<uint8_t>(plane.size());
            std::copy(plane.begin(), plane.end(), copy.get());
            PlanePicture picture{std::move(copy), c.stride, c.lumaRows, c.mode, c.width, c.height};
            GrowBuffer stream = {};
            ASSERT_EQ(png_encode_plane_taking(&picture, &stream, giveBackRows), 0);
            EXPECT_FALSE(picture.plane) << "the plane is released";
            const Bytes png(stream.data, stream.data + stream.length);
            buffer_release(&stream);
            EXPECT_EQ(first_difference(png, library_png(c.width, c.height, rgb)), "");
        }
    }
    // A picture without pixels is refused, and its plane released too.
    PlanePicture empty{heap_array<uint8_t>(8), 2, 2, kColourYuv, 0, 2};
    GrowBuffer stream = {};
    EXPECT_EQ(png_encode_plane_taking(&empty, &stream), -9);
    EXPECT_FALSE(empty.plane);
    buffer_release(&stream);
}

// A file conversion's image held as pieces: the spans joined are the bytes
// of the stream put together in one block, the only bytes not read from
// the compressor's blocks are the framing's (the stream is not copied), and
// the chunk boundaries fall inside blocks as well as between them.
TEST(PngStream, PiecesHoldTheBytesOfTheJoinedStream) {
    struct Case {
        int width, height;
        size_t idats;
    };
    // 1 x 1; a stream of one block; one of two IDAT chunks over five blocks;
    // one of three chunks.
    const Case cases[] = {{1, 1, 1}, {100, 60, 1}, {620, 600, 2}, {900, 900, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const int stride = (c.width + 1) & ~1, lumaRows = (c.height + 1) & ~1;
        const Bytes plane = random_bytes(static_cast<size_t>(stride) * (lumaRows + lumaRows / 2), 5, 256);
        auto make_picture = [&] {
            HeapArray<uint8_t> copy = heap_array<uint8_t>(plane.size());
            std::copy(plane.begin(), plane.end(), copy.get());
            return PlanePicture{std::move(copy), stride, lumaRows, kColourYuv, c.width, c.height};
        };
        PlanePicture joinedPicture = make_picture();
        GrowBuffer stream = {};
        ASSERT_EQ(png_encode_plane_taking(&joinedPicture, &stream), 0);
        const Bytes joined(stream.data, stream.data + stream.length);
        buffer_release(&stream);

        PlanePicture picture = make_picture();
        PngPieces file;
        ASSERT_EQ(png_encode_plane_pieces_taking(&picture, &file, true), 0);
        EXPECT_FALSE(picture.plane) << "the plane is released";
        Bytes fromSpans;
        uint64_t framingBytes = 0;
        for (uint64_t i = 0; i < file.spanCount; ++i) {
            const PngSpan &span = file.spans[i];
            fromSpans.insert(fromSpans.end(), span.data, span.data + span.length);
            if (span.data >= file.framing.data && span.data < file.framing.data + file.framing.length)
                framingBytes += span.length;
        }
        EXPECT_EQ(first_difference(fromSpans, joined), "");
        EXPECT_EQ(file.length, joined.size());
        EXPECT_EQ(framingBytes, file.framing.length);
        EXPECT_EQ(file.framing.length, 33 + 12 * c.idats + 12) << "signature, IHDR, IDAT framing, IEND";
        if (c.idats > 1) {
            EXPECT_GT(file.zlibPieces.count, c.idats) << "several blocks a chunk";
        }
    }
    // A picture without pixels is refused, its plane released, nothing held.
    PlanePicture empty{heap_array<uint8_t>(8), 2, 2, kColourYuv, 2, 0};
    PngPieces file;
    EXPECT_EQ(png_encode_plane_pieces_taking(&empty, &file), -9);
    EXPECT_FALSE(empty.plane);
    EXPECT_EQ(file.spanCount, 0u);
    EXPECT_EQ(file.length, 0u);
}

TEST(PngStream, ChunkWithoutDataAndAfterFailure) {
    GrowBuffer stream = {};
    png_append_chunk(&stream, "IEND", nullptr, 0);
    EXPECT_EQ(Bytes(stream.data, stream.data + stream.length),
              (Bytes{0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82}));
    stream.failed = 1;
    png_append_chunk(&stream, "IEND", nullptr, 0);
    EXPECT_EQ(stream.length, 12u);
    buffer_release(&stream);
}

TEST(PngStream, RefusesPicturesWithoutPixels) {
    Bytes rgb = {1, 2, 3};
    for (auto size : {std::pair<int, int>{0, 1}, {1, 0}, {-1, 5}}) {
        GrowBuffer stream = {};
        EXPECT_EQ(png_encode_rgb(size.first, size.second, rgb.data(), &stream), -9);
        buffer_release(&stream);
    }
}

}  // namespace
