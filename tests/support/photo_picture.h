// A photo-like test picture: an outdoor scene with the properties that make
// photographs hard for a block coder, unlike kind synthetic shapes: a smooth
// sky gradient with a sun glow and soft-edged clouds, hazy hills behind a
// meadow of fine grass texture, a brick house with hard straight and diagonal
// edges, a thin-railed fence, a shaded ball with a highlight and a soft
// shadow, lens vignetting, and mild sensor noise on every sample.
//
// The scene is laid out in proportion to the picture, so any size shows the
// same view: positions across in fractions of the width, heights of the
// horizon, house and fence in fractions of the height, round things and
// textures in fractions of the width. Everything is computed in integer
// arithmetic from the coordinates and the seed, so the bytes are the same
// with every compiler and library.
//
// The conversions give the same picture in the forms the fixture encoders
// take: the coded-canvas plane of the region encoder and the planes of the
// progressive writer. They are the inverse of the decoder's colour models,
// with chroma averaged over each 2 x 2 group of pixels.
#ifndef IFSDECODE_TEST_PHOTO_PICTURE_H
#define IFSDECODE_TEST_PHOTO_PICTURE_H

#include <cstdint>

#include "support/fif1_writer.h"
#include "support/fixed_encoder.h"
#include "support/region_encoder.h"

// width x height RGB pixels (any positive size); another seed gives other
// clouds, hills, grass, bricks and noise in the same layout.
RgbPicture make_photo_picture(int32_t width, int32_t height, uint32_t seed = 1);

// The grey value of a pixel as the grayscale models show it: the rounded
// mean of R, G and B.
uint8_t photo_grey(const uint8_t *rgb);

// The picture as a coded canvas of the region encoder: chromaMode 0 grey,
// 1 YUV 4:2:0, 2 EUV 4:2:0. The canvas may be larger than the picture (the
// last column and row are repeated); width and height of the canvas must be
// even in the colour modes.
CanvasPicture photo_canvas_picture(const RgbPicture &picture, uint32_t chromaMode, int32_t canvasWidth,
                                   int32_t canvasHeight);

// The picture as progressive planes at the canvas size (EUV when colour).
Fif1Picture photo_fif1_picture(const RgbPicture &picture, bool colour, int32_t canvasWidth, int32_t canvasHeight);

#endif
