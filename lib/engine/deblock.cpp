// Adaptive deblocking of the 4 x 4 block grid.
//
// deblock_plane filters, in place, every luminance block edge (vertical edges
// first, then horizontal), and, when both flags are set, those of the U and
// V planes, each inside its own half so the U/V border stays untouched. An
// edge is only changed where both sides are smooth and the step is below 24;
// no pixel moves by more than 2. Cannot fail.
#include "engine/reconstruct.h"

namespace {

inline int clamp_range(int value, int low, int high) { return value < low ? low : (value > high ? high : value); }
inline int absolute(int value) { return value < 0 ? -value : value; }

// Vertical edges at x = 4, 8, ... (x + 2 < width) of `rows` rows starting at
// `origin`, then horizontal edges at y = 4, 8, ... (y + 2 < rows).
void deblock_area(uint8_t *origin, int64_t stride, int64_t width, int64_t rows) {
    for (int64_t x = 4; x + 2 < width; x += 4)
        for (int64_t y = 0; y < rows; ++y) filter_block_edge(origin + y * stride + x, 1);
    for (int64_t y = 4; y + 2 < rows; y += 4)
        for (int64_t x = 0; x < width; ++x) filter_block_edge(origin + y * stride + x, ptrdiff_t(stride));
}

}  // namespace

void filter_block_edge(uint8_t *q0Pixel, ptrdiff_t step) {
    const int p2 = q0Pixel[-3 * step], p1 = q0Pixel[-2 * step], p0 = q0Pixel[-step];
    const int q0 = q0Pixel[0], q1 = q0Pixel[step], q2 = q0Pixel[2 * step];
    if (absolute(p0 - q0) >= 24 || absolute(p1 - p0) >= 6 || absolute(q1 - q0) >= 6) return;
    const int delta = clamp_range((4 * (q0 - p0) + (p1 - q1) + 4) >> 3, -2, 2);
    q0Pixel[-step] = uint8_t(clamp_range(p0 + delta, 0, 255));
    q0Pixel[0] = uint8_t(clamp_range(q0 - delta, 0, 255));
    const int middle = (p0 + q0 + 1) >> 1;
    if (absolute(p2 - p0) < 6)
        q0Pixel[-2 * step] = uint8_t(clamp_range(p1 + clamp_range((middle + p2 - 2 * p1) >> 1, -2, 2), 0, 255));
    if (absolute(q2 - q0) < 6)
        q0Pixel[step] = uint8_t(clamp_range(q1 + clamp_range((middle + q2 - 2 * q1) >> 1, -2, 2), 0, 255));
}

void deblock_plane(int32_t W, int32_t H, int chromaPresent, int filterChroma, uint8_t *plane) {
    if (W <= 0 || H <= 0) return;
    deblock_area(plane, W, W, H);
    if (!chromaPresent || !filterChroma) return;
    uint8_t *chroma = plane + int64_t(H) * W;
    const int64_t halfWidth = W / 2;
    const int64_t chromaRows = H / 2;
    deblock_area(chroma, W, halfWidth, chromaRows);              // U
    deblock_area(chroma + halfWidth, W, halfWidth, chromaRows);  // V
}
