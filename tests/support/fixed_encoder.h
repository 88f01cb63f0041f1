// Fixture encoder for the fixed still-image profile.
//
// encode_fixed_file turns an RGB picture into a decodable file: the picture
// is converted to the YUV 4:2:0 working plane (the inverse of the decoder's
// colour model), and every range block is given the domain position,
// symmetry and brightness index with the least squared error under the
// decoder's transfer function (fixed contrast 6/8, domain averaged 2 x 2).
// Where one transform serves a whole 2 x 2 quad or 4 x 4 tile of blocks
// within the tolerance, the blocks are grouped as class 1 or class 2.
//
// The lower-level pieces (header, geometry, payload of two pass layouts)
// let tests build exact or deliberately broken files by hand.
#ifndef IFSDECODE_TEST_FIXED_ENCODER_H
#define IFSDECODE_TEST_FIXED_ENCODER_H

#include <cstdint>
#include <vector>

#include "support/stream_writer.h"
#include "support/test_files.h"

struct RgbPicture {
    int32_t width = 0;
    int32_t height = 0;
    Bytes pixels;  // width * height * 3, rows top to bottom, R G B
};

// A deterministic picture with smooth gradients, hard edges and fine texture.
RgbPicture make_test_picture(int32_t width, int32_t height);

// Peak signal-to-noise ratio in dB of two byte arrays of equal size
// (infinity when they are equal).
double psnr(const Bytes &a, const Bytes &b);

struct FixedEncoderOptions {
    int domainStep = 8;           // 2 or 8
    int searchRadius = -1;        // grid positions searched around each block; -1: the whole grid
    double groupTolerance = 20.0; // largest mean squared error per pixel accepted for a group
    bool allowGroups = true;
};

// The 67-byte header of a decodable file with these fields.
Bytes fixed_header(uint32_t width, uint32_t height, uint32_t step, uint32_t payloadLength);
// Header (payload length filled in) followed by the payload.
Bytes fixed_file(uint32_t width, uint32_t height, uint32_t step, const Bytes &payload);

// The stream parameters of the profile, as the writer needs them.
QuantParams fixed_quant_params();
StreamGeometry fixed_luma_geometry(uint32_t width, uint32_t height, uint32_t step);
StreamGeometry fixed_chroma_geometry(uint32_t width, uint32_t height, uint32_t step);

// The payload of two passes: the luminance pass, zero bits up to the next
// byte, then the chroma pass (its last byte padded with zero bits).
Bytes fixed_payload(const PassLayout &luma, const PassLayout &chroma);

// Searches both passes of a picture and returns the complete file.
Bytes encode_fixed_file(const RgbPicture &picture, const FixedEncoderOptions &options = FixedEncoderOptions());

#endif
