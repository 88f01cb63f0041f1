#include "support/photo_picture.h"

#include <algorithm>
#include <stdexcept>

namespace {

// Scene coordinates: the picture width spans kUnit units, on both axes, so
// round things stay round at any aspect ratio. Weights and fractions are in
// kOne = 4096ths. Colours are kept in sixteenths of a level until the end.
constexpr int64_t kUnit = 4096;
constexpr int64_t kOne = 4096;

struct Colour {
    int64_t r, g, b;  // sixteenths of a level
};

Colour rgb(int r, int g, int b) { return Colour{int64_t(r) * 16, int64_t(g) * 16, int64_t(b) * 16}; }

Colour mix(const Colour &a, const Colour &b, int64_t t) {
    return Colour{a.r + (b.r - a.r) * t / kOne, a.g + (b.g - a.g) * t / kOne, a.b + (b.b - a.b) * t / kOne};
}

Colour scaled(const Colour &c, int64_t factor) { return Colour{c.r * factor / kOne, c.g * factor / kOne, c.b * factor / kOne}; }

Colour shifted(const Colour &c, int64_t levels16) { return Colour{c.r + levels16, c.g + levels16, c.b + levels16}; }

int64_t clamp_weight(int64_t t) { return std::clamp<int64_t>(t, 0, kOne); }

// 0 below e0, kOne above e1, a cubic ease between.
int64_t smoothstep(int64_t e0, int64_t e1, int64_t x) {
    const int64_t t = clamp_weight((x - e0) * kOne / (e1 - e0));
    return t * t / kOne * (3 * kOne - 2 * t) / kOne;
}

uint32_t hash3(int64_t x, int64_t y, uint32_t salt) {
    uint32_t h = uint32_t(x) * 0x8DA6B343u ^ uint32_t(y) * 0xD8163841u ^ salt * 0xCB1AB31Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Value noise, 0 .. kOne - 1, on a lattice of cellX x cellY units with
// smoothly eased interpolation.
int64_t value_noise(int64_t x, int64_t y, int64_t cellX, int64_t cellY, uint32_t salt) {
    const int64_t ix = floor_div(x, cellX), iy = floor_div(y, cellY);
    const int64_t tx = smoothstep(0, cellX, x - ix * cellX), ty = smoothstep(0, cellY, y - iy * cellY);
    auto at = [&](int64_t i, int64_t j) { return int64_t(hash3(i, j, salt) >> 20); };
    const int64_t top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * tx / kOne;
    const int64_t bottom = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * tx / kOne;
    return top + (bottom - top) * ty / kOne;
}

// Octaves of value noise, each half the cell size and half the weight.
int64_t fractal_noise(int64_t x, int64_t y, int64_t cellX, int64_t cellY, int octaves, uint32_t salt) {
    int64_t sum = 0, weights = 0, weight = 8;
    for (int o = 0; o < octaves && weight > 0; ++o) {
        sum += weight * value_noise(x, y, std::max<int64_t>(1, cellX), std::max<int64_t>(1, cellY), salt + uint32_t(o));
        weights += weight;
        weight /= 2;
        cellX /= 2;
        cellY /= 2;
    }
    return sum / weights;
}

int64_t isqrt(int64_t v) {
    if (v <= 0) return 0;
    int64_t r = 0, bit = int64_t(1) << 62;
    while (bit > v) bit >>= 2;
    while (bit != 0) {
        if (v >= r + bit) {
            v -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
        bit >>= 2;
    }
    return r;
}

struct Scene {
    int64_t height;  // in units
    uint32_t seed;
};

int64_t hill_line(const Scene &s, int64_t x) {
    return s.height * 50 / 100 - fractal_noise(x, 0, 1100, 1, 3, s.seed + 10) * s.height * 18 / 100 / kOne;
}

int64_t meadow_line(const Scene &s, int64_t x) {
    return s.height * 63 / 100 + value_noise(x, 0, 1500, 1, s.seed + 20) * s.height * 5 / 100 / kOne;
}

Colour sky(const Scene &s, int64_t x, int64_t y) {
    const int64_t horizon = s.height * 52 / 100;
    Colour c = mix(rgb(48, 88, 164), rgb(198, 212, 228), clamp_weight(y * kOne / horizon));
    // Sun: a soft glow, then the disc with a narrow soft rim.
    const int64_t sx = 3300, sy = s.height * 15 / 100;
    const int64_t d2 = (x - sx) * (x - sx) + (y - sy) * (y - sy);
    const int64_t glow = 1000 * 1000;
    if (d2 < glow) {
        const int64_t w = kOne - d2 * kOne / glow;
        c = mix(c, rgb(255, 226, 170), w * w / kOne * 60 / 100);
    }
    c = mix(c, rgb(255, 250, 236), kOne - smoothstep(110 * 110, 135 * 135, d2));
    // Clouds: stretched fractal noise, thresholded softly; darker undersides.
    const int64_t n = fractal_noise(x, y * 5 / 2, 900, 900, 5, s.seed + 30);
    const int64_t cover = smoothstep(2150, 2900, n) * (kOne - smoothstep(horizon * 6 / 10, horizon, y)) / kOne;
    const int64_t shade = smoothstep(1800, 3300, fractal_noise(x + 77, y * 5 / 2 + 150, 500, 500, 3, s.seed + 40));
    const Colour cloud = mix(rgb(158, 166, 184), rgb(240, 240, 244), shade);
    return mix(c, cloud, cover);
}

Colour hills(const Scene &s, int64_t x, int64_t y, int64_t top) {
    // Haze fades the far ridge into the sky; treetops give a coarse texture.
    const int64_t depth = clamp_weight((y - top) * kOne / (s.height / 5));
    Colour c = mix(rgb(126, 150, 160), rgb(70, 104, 86), depth);
    const int64_t trees = fractal_noise(x, y, 90, 70, 3, s.seed + 50) - kOne / 2;
    return shifted(c, trees * 30 * 16 / kOne);
}

Colour grass(const Scene &s, int64_t x, int64_t y, int64_t top, int64_t unitsPerPixel) {
    const int64_t depth = clamp_weight((y - top) * kOne / (s.height - top + 1));
    Colour c = mix(rgb(120, 150, 58), rgb(54, 92, 28), depth);
    // Sunny and shady patches, then blades: narrow, tall noise cells that
    // grow with nearness, and a per-pixel grain.
    const int64_t patches = fractal_noise(x, y, 700, 420, 3, s.seed + 60) - kOne / 2;
    c = shifted(c, patches * 36 * 16 / kOne);
    const int64_t blade = std::max<int64_t>(unitsPerPixel, 8 + 24 * depth / kOne);
    const int64_t blades = value_noise(x, y, blade, blade * 5, s.seed + 70) - kOne / 2;
    c = shifted(c, blades * 44 * 16 / kOne);
    const int64_t grain = int64_t(hash3(x / unitsPerPixel, y / unitsPerPixel, s.seed + 80) >> 24) - 128;
    return shifted(c, grain * 14 * 16 / 256);
}

// The house: a brick wall with a window and a door under a slate roof.
// Returns false outside it.
bool house(const Scene &s, int64_t x, int64_t y, Colour *out) {
    const int64_t left = 330, right = 1480, wallTop = s.height * 40 / 100, wallBottom = s.height * 76 / 100;
    const int64_t apexX = 905, apexY = s.height * 23 / 100, eaveLeft = 230, eaveRight = 1580;
    if (y >= apexY && y < wallTop + 20) {
        const int64_t half = (y - apexY) * ((eaveRight - eaveLeft) / 2) / (wallTop + 20 - apexY);
        if (x >= apexX - half && x <= apexX + half) {
            Colour c = rgb(74, 70, 78);
            if ((y - apexY) % 56 < 9) c = rgb(46, 44, 52);  // shingle courses
            const int64_t course = (y - apexY) / 56;
            if ((x + course * 41) % 95 < 7) c = rgb(52, 50, 58);
            // Light from the right: the right slope is brighter.
            if (x > apexX) c = shifted(c, 14 * 16);
            *out = c;
            return true;
        }
    }
    if (x < left || x >= right || y < wallTop || y >= wallBottom) return false;
    const int64_t light = kOne * 80 / 100 + (x - left) * kOne * 25 / 100 / (right - left);
    // Window with a white frame, a cross bar and a sky reflection.
    if (x >= 540 && x < 880 && y >= s.height * 49 / 100 && y < s.height * 63 / 100) {
        const int64_t wx = x - 540, wy = y - s.height * 49 / 100, ww = 340, wh = s.height * 14 / 100;
        const bool frame = wx < 34 || wx >= ww - 34 || wy < 34 || wy >= wh - 34 || (wx >= ww / 2 - 14 && wx < ww / 2 + 14) ||
                           (wy >= wh / 2 - 14 && wy < wh / 2 + 14);
        if (frame) {
            *out = scaled(rgb(232, 230, 222), light);
        } else {
            const int64_t reflection = clamp_weight((wx + wy) * kOne / (ww + wh));
            *out = mix(rgb(34, 46, 62), rgb(112, 134, 160), reflection * reflection / kOne);
        }
        return true;
    }
    // Door: vertical planks and a handle.
    if (x >= 1060 && x < 1310 && y >= s.height * 54 / 100) {
        Colour c = rgb(112, 72, 40);
        if ((x - 1060) % 62 < 8) c = rgb(70, 44, 24);
        const int64_t hx = x - 1260, hy = y - s.height * 66 / 100;
        if (hx * hx + hy * hy < 22 * 22) c = rgb(214, 190, 96);
        *out = scaled(c, light);
        return true;
    }
    // Bricks in running bond, each a little different, with mortar joints.
    const int64_t brickHeight = 72, brickWidth = 180, joint = 13;
    const int64_t row = (y - wallTop) / brickHeight;
    const int64_t bx = x - left + (row % 2) * (brickWidth / 2);
    Colour c;
    if ((y - wallTop) % brickHeight < joint || bx % brickWidth < joint) {
        c = rgb(196, 190, 178);
    } else {
        const uint32_t h = hash3(bx / brickWidth, row, s.seed + 90);
        c = rgb(150 + int(h % 31) - 15, 70 + int((h >> 8) % 21) - 10, 50 + int((h >> 16) % 15) - 7);
        c = shifted(c, (fractal_noise(x, y, 40, 40, 2, s.seed + 100) - kOne / 2) * 18 * 16 / kOne);
    }
    *out = scaled(c, light);
    return true;
}

// Fence posts and two rails along the right half.
bool fence(const Scene &s, int64_t x, int64_t y, Colour *out) {
    const int64_t top = s.height * 66 / 100, bottom = s.height * 86 / 100;
    if (x < 1700 || y < top || y >= bottom) return false;
    const bool post = (x - 1700) % 280 < 46;
    const int64_t rail1 = s.height * 70 / 100, rail2 = s.height * 79 / 100;
    const bool rail = (y >= rail1 && y < rail1 + 34) || (y >= rail2 && y < rail2 + 34);
    if (!post && !rail) return false;
    Colour c = rgb(176, 156, 124);
    if (post && (x - 1700) % 280 >= 34) c = rgb(120, 104, 80);  // the shaded side of a post
    if (!post) c = mix(c, rgb(140, 122, 96), smoothstep(0, 34, (y - (y >= rail2 ? rail2 : rail1))));
    c = shifted(c, (value_noise(x, y, 12, 90, s.seed + 110) - kOne / 2) * 20 * 16 / kOne);
    *out = c;
    return true;
}

struct Ball {
    int64_t cx, cy, radius;
};

Ball ball_of(const Scene &s) { return Ball{2750, s.height * 79 / 100, 430}; }

// Darkening of the ground by the ball's soft shadow, kOne for none.
int64_t ball_shadow(const Scene &s, int64_t x, int64_t y) {
    const Ball b = ball_of(s);
    const int64_t dx = x - (b.cx + 170), dy = (y - (b.cy + b.radius - 40)) * 9 / 2;
    const int64_t q = (dx * dx + dy * dy) * kOne / (560 * 560);
    if (q >= kOne) return kOne;
    const int64_t w = kOne - q;
    return kOne - w * w / kOne * 50 / 100;
}

// A red ball with a yellow band: diffuse shading, a highlight and a hard
// silhouette.
bool ball(const Scene &s, int64_t x, int64_t y, Colour *out) {
    const Ball b = ball_of(s);
    const int64_t dx = x - b.cx, dy = y - b.cy, r2 = b.radius * b.radius, d2 = dx * dx + dy * dy;
    if (d2 >= r2) return false;
    // Surface normal in kOne units; light from the upper left, towards the viewer.
    const int64_t nx = dx * kOne / b.radius, ny = dy * kOne / b.radius;
    const int64_t nz = isqrt(kOne * kOne - nx * nx - ny * ny);
    const int64_t lx = -1900, ly = -2300, lz = 2700;  // about unit length
    const int64_t diffuse = std::max<int64_t>(0, (nx * lx + ny * ly + nz * lz) / kOne);
    const bool band = std::abs(ny - nx * 3 / 10) < 600;
    Colour c = band ? rgb(236, 196, 40) : rgb(196, 36, 34);
    c = scaled(c, kOne * 22 / 100 + diffuse * 80 / 100);
    // Highlight: the normal against the half vector of light and view.
    const int64_t hx = -1050, hy = -1270, hz = 3770;
    int64_t specular = std::max<int64_t>(0, (nx * hx + ny * hy + nz * hz) / kOne);
    for (int i = 0; i < 5; ++i) specular = specular * specular / kOne;  // 32nd power
    *out = mix(c, rgb(255, 252, 244), specular * 90 / 100);
    return true;
}

Colour scene_colour(const Scene &s, int64_t x, int64_t y, int64_t unitsPerPixel) {
    Colour c;
    if (ball(s, x, y, &c) || fence(s, x, y, &c) || house(s, x, y, &c)) return c;
    const int64_t meadow = meadow_line(s, x);
    if (y >= meadow) return scaled(grass(s, x, y, meadow, unitsPerPixel), ball_shadow(s, x, y));
    const int64_t ridge = hill_line(s, x);
    if (y >= ridge) return hills(s, x, y, ridge);
    return sky(s, x, y);
}

uint8_t to_byte(int64_t sixteenths) { return uint8_t(std::clamp<int64_t>((sixteenths + 8) >> 4, 0, 255)); }

// Rounded a / b for b > 0.
int64_t round_div(int64_t a, int64_t b) { return floor_div(2 * a + b, 2 * b); }

const uint8_t *pixel_at(const RgbPicture &picture, int32_t x, int32_t y) {
    x = std::min(x, picture.width - 1);
    y = std::min(y, picture.height - 1);
    return &picture.pixels[(size_t(y) * size_t(picture.width) + size_t(x)) * 3];
}

// YUV 4:2:0 as the decoder models it: R = Y + 1.6 dV,
// G = Y - (104.1875 dV + 49.65625 dU) / 128, B = Y + 2 dU. Solved for Y
// the weights are 32768 G + 16670 R + 6356 B over their sum.
constexpr int64_t kYuvSum = 32768 + 16670 + 6356;
int64_t yuv_luma_scaled(const uint8_t *p) { return 32768 * int64_t(p[1]) + 16670 * int64_t(p[0]) + 6356 * int64_t(p[2]); }

// EUV 4:2:0: R = Y + k + 86 - 2U, G = Y + k - 170, B = Y + k + 86 - 2V with
// k = floor((2U + 2V + 1) / 3); so U = 128 + (G - R) / 2, V = 128 + (G - B) / 2,
// and Y follows from the pixel and its chroma.
int euv_luma(const uint8_t *p, int u, int v) {
    const int k = int(floor_div(2 * u + 2 * v + 1, 3));
    const int sum = int(p[0]) + p[1] + p[2] - (3 * k + 2 - 2 * u - 2 * v);
    return int(std::clamp<int64_t>(round_div(sum, 3), 0, 255));
}

struct Chroma {
    int u, v;
};

Chroma group_chroma(const RgbPicture &picture, int32_t c, int32_t r, bool euv) {
    int64_t su = 0, sv = 0;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            const uint8_t *p = pixel_at(picture, 2 * c + i, 2 * r + j);
            if (euv) {
                su += int64_t(p[1]) - p[0];
                sv += int64_t(p[1]) - p[2];
            } else {
                const int64_t luma = yuv_luma_scaled(p);
                su += int64_t(p[2]) * kYuvSum - luma;
                sv += (int64_t(p[0]) * kYuvSum - luma) * 5;
            }
        }
    const int64_t u = euv ? 128 + round_div(su, 8) : 128 + round_div(su, 8 * kYuvSum);
    const int64_t v = euv ? 128 + round_div(sv, 8) : 128 + round_div(sv, 32 * kYuvSum);
    return Chroma{int(std::clamp<int64_t>(u, 0, 255)), int(std::clamp<int64_t>(v, 0, 255))};
}

}  // namespace

RgbPicture make_photo_picture(int32_t width, int32_t height, uint32_t seed) {
    if (width <= 0 || height <= 0) throw std::invalid_argument("make_photo_picture: empty picture");
    RgbPicture picture;
    picture.width = width;
    picture.height = height;
    picture.pixels.resize(size_t(width) * size_t(height) * 3);
    const Scene scene{int64_t(height) * kUnit / width, seed};
    const int64_t unitsPerPixel = std::max<int64_t>(1, kUnit / width);
    const int64_t centreX = kUnit / 2, centreY = scene.height / 2;
    const int64_t corner2 = centreX * centreX + centreY * centreY;
    for (int32_t py = 0; py < height; ++py) {
        for (int32_t px = 0; px < width; ++px) {
            // The centre of the pixel, in units.
            const int64_t x = (2 * int64_t(px) + 1) * kUnit / (2 * int64_t(width));
            const int64_t y = (2 * int64_t(py) + 1) * kUnit / (2 * int64_t(width));
            Colour c = scene_colour(scene, x, y, unitsPerPixel);
            // Vignetting: up to 30 % darker in the corners.
            const int64_t d2 = (x - centreX) * (x - centreX) + (y - centreY) * (y - centreY);
            c = scaled(c, kOne - d2 * (kOne * 30 / 100) / corner2);
            // Sensor noise: a shared brightness part (about 1.8 levels) and a
            // weaker part per channel (about 1 level), both triangular.
            const uint32_t h = hash3(px, py, seed * 7919u + 1);
            const uint32_t hc = hash3(px, py, seed * 7919u + 2);
            const int64_t shared = (int64_t(h & 0xFF) + int64_t((h >> 8) & 0xFF) - 255) * 16 / 58;
            const int64_t own[3] = {(int64_t((h >> 16) & 0xFF) + int64_t(hc & 0xFF) - 255) * 16 / 104,
                                    (int64_t(h >> 24) + int64_t((hc >> 8) & 0xFF) - 255) * 16 / 104,
                                    (int64_t((hc >> 16) & 0xFF) + int64_t(hc >> 24) - 255) * 16 / 104};
            uint8_t *out = &picture.pixels[(size_t(py) * size_t(width) + size_t(px)) * 3];
            out[0] = to_byte(c.r + shared + own[0]);
            out[1] = to_byte(c.g + shared + own[1]);
            out[2] = to_byte(c.b + shared + own[2]);
        }
    }
    return picture;
}

uint8_t photo_grey(const uint8_t *rgb) { return uint8_t((int(rgb[0]) + rgb[1] + rgb[2] + 1) / 3); }

CanvasPicture photo_canvas_picture(const RgbPicture &picture, uint32_t chromaMode, int32_t canvasWidth,
                                   int32_t canvasHeight) {
    if (canvasWidth < picture.width || canvasHeight < picture.height || chromaMode > 2 ||
        (chromaMode != 0 && (canvasWidth % 2 != 0 || canvasHeight % 2 != 0)))
        throw std::invalid_argument("photo_canvas_picture: canvas smaller than the picture or odd");
    CanvasPicture canvas;
    canvas.chromaMode = chromaMode;
    canvas.canvasWidth = canvasWidth;
    canvas.canvasHeight = canvasHeight;
    const size_t cw = size_t(canvasWidth), ch = size_t(canvasHeight);
    canvas.plane.assign(cw * (chromaMode ? ch + ch / 2 : ch), 128);
    const bool euv = chromaMode == 2;
    std::vector<Chroma> chroma;
    if (chromaMode) {
        chroma.resize((cw / 2) * (ch / 2));
        for (int32_t r = 0; r < canvasHeight / 2; ++r)
            for (int32_t c = 0; c < canvasWidth / 2; ++c) {
                const Chroma k = group_chroma(picture, c, r, euv);
                chroma[size_t(r) * (cw / 2) + size_t(c)] = k;
                canvas.plane[(ch + size_t(r)) * cw + size_t(c)] = uint8_t(k.u);
                canvas.plane[(ch + size_t(r)) * cw + cw / 2 + size_t(c)] = uint8_t(k.v);
            }
    }
    for (int32_t y = 0; y < canvasHeight; ++y)
        for (int32_t x = 0; x < canvasWidth; ++x) {
            const uint8_t *p = pixel_at(picture, x, y);
            int luma;
            if (chromaMode == 0) {
                luma = photo_grey(p);
            } else if (!euv) {
                luma = int(std::clamp<int64_t>(round_div(yuv_luma_scaled(p), kYuvSum), 0, 255));
            } else {
                const Chroma &k = chroma[size_t(y / 2) * (cw / 2) + size_t(x / 2)];
                luma = euv_luma(p, k.u, k.v);
            }
            canvas.plane[size_t(y) * cw + size_t(x)] = uint8_t(luma);
        }
    return canvas;
}

Fif1Picture photo_fif1_picture(const RgbPicture &picture, bool colour, int32_t canvasWidth, int32_t canvasHeight) {
    const CanvasPicture canvas = photo_canvas_picture(picture, colour ? 2 : 0, canvasWidth, canvasHeight);
    Fif1Picture out;
    out.canvasWidth = canvasWidth;
    out.canvasHeight = canvasHeight;
    out.colour = colour;
    const size_t cw = size_t(canvasWidth), ch = size_t(canvasHeight);
    out.y.assign(canvas.plane.begin(), canvas.plane.begin() + long(cw * ch));
    if (colour) {
        out.u.resize((cw / 2) * (ch / 2));
        out.v.resize(out.u.size());
        for (size_t r = 0; r < ch / 2; ++r)
            for (size_t c = 0; c < cw / 2; ++c) {
                out.u[r * (cw / 2) + c] = canvas.plane[(ch + r) * cw + c];
                out.v[r * (cw / 2) + c] = canvas.plane[(ch + r) * cw + cw / 2 + c];
            }
    }
    return out;
}
