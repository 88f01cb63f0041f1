// Progressive reconstruction of one tile component: block means and pixel
// groups seed a half-resolution image, four iterations refine it (double-size
// domains from the previous image, same-size domains in place in dependency
// order), and one full-resolution pass produces the pixels. See
// progressive_reconstruct.h for the contract.
#include <cstring>

#include "heap.h"
#include "integer.h"
#include "progressive/progressive_reconstruct.h"
#include "progressive/progressive_transforms.h"
#include "status.h"

namespace {

struct Image {
    int16_t *cells;
    int32_t width;
    int32_t height;
    int16_t at(int32_t x, int32_t y) const {
        return cells[int64_t(clamp_index(y, height)) * width + clamp_index(x, width)];
    }
};

// Domain position (u, w) of range position (i, j) in an n x n block, as
// u = u0 + ui * i + uj * j and w = w0 + wi * i + wj * j.
struct SymmetryWalk {
    int32_t u0, ui, uj, w0, wi, wj;
};

inline SymmetryWalk symmetry_walk(int32_t symmetry, int32_t n) {
    const int32_t m = n - 1;
    switch (symmetry) {
    case 0: return {0, 1, 0, 0, 0, 1};
    case 1: return {m, -1, 0, 0, 0, 1};
    case 2: return {0, 1, 0, m, 0, -1};
    case 3: return {m, -1, 0, m, 0, -1};
    case 4: return {0, 0, 1, 0, 1, 0};
    case 5: return {m, 0, -1, 0, 1, 0};
    case 6: return {0, 0, 1, m, -1, 0};
    default: return {m, 0, -1, m, -1, 0};
    }
}

// floor((factor * difference + 2^(shift-1)) / 2^shift) + brightness, wrapped.
inline int32_t scaled(int32_t factor, int32_t difference, int shift, int32_t brightness) {
    const int64_t product = int64_t(factor) * difference + (int64_t(1) << (shift - 1));
    // Floor division by a power of two, also for negative products.
    const int64_t quotient = product >= 0 ? product >> shift : -((-product + (int64_t(1) << shift) - 1) >> shift);
    return saturate(int32_t(quotient) + brightness);
}

inline int32_t rounded_mean(int64_t sum, int32_t n) {
    const int64_t area = int64_t(n) * n;
    return int32_t((sum + area / 2) / area);
}

// Gathers the n x n domain samples of a block, indexed by domain position
// (u, w), from `image` at (originX + stride * u, originY + stride * w); with
// pairs set each sample is the sum of that cell and its right, lower and
// lower-right neighbours. Returns the sum of all samples (the mean does not
// depend on the symmetry).
int64_t gather_samples(const Image &image, int32_t originX, int32_t originY, int32_t n, int32_t stride, bool pairs,
                       int32_t *samples) {
    const int32_t reach = stride * (n - 1) + (pairs ? 1 : 0);
    const bool inside = originX >= 0 && originY >= 0 && originX + reach < image.width && originY + reach < image.height;
    int64_t sum = 0;
    for (int32_t w = 0; w < n; ++w) {
        const int32_t y = originY + stride * w;
        for (int32_t u = 0; u < n; ++u) {
            const int32_t x = originX + stride * u;
            int32_t value;
            if (inside) {
                const int16_t *cell = image.cells + int64_t(y) * image.width + x;
                value = pairs ? cell[0] + cell[1] + cell[image.width] + cell[image.width + 1] : cell[0];
            } else {
                value = pairs ? image.at(x, y) + image.at(x + 1, y) + image.at(x, y + 1) + image.at(x + 1, y + 1)
                              : image.at(x, y);
            }
            samples[w * n + u] = value;
            sum += value;
        }
    }
    return sum;
}

// Writes the n x n range at (rangeX, rangeY) of `target` from samples held
// per domain position.
void write_range(Image *target, const ProgressiveTransform &t, int32_t n, int32_t rangeX, int32_t rangeY,
                 const int32_t *samples, int32_t mean, int shift) {
    const SymmetryWalk walk = symmetry_walk(t.transformType & 7, n);
    const int32_t factor = kContrastFactors[t.contrastIndex];
    for (int32_t j = 0; j < n; ++j) {
        int16_t *row = target->cells + int64_t(rangeY + j) * target->width + rangeX;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t u = walk.u0 + walk.ui * i + walk.uj * j, w = walk.w0 + walk.wi * i + walk.wj * j;
            row[i] = int16_t(scaled(factor, samples[w * n + u] - mean, shift, t.brightness));
        }
    }
}

// Double-size domain at half resolution: samples of four previous cells.
void apply_double_size(const Image &previous, Image *current, const ProgressiveTransform &t, int32_t *samples) {
    const int32_t n = t.size / 2;
    const int32_t mean = rounded_mean(gather_samples(previous, t.domainX, t.domainY, n, 2, true, samples), n);
    write_range(current, t, n, t.x / 2, t.y / 2, samples, mean, 18);
}

// Same-size domain read from `image` itself at (originX + u, originY + w);
// the mean is taken first, then the range at (rangeX, rangeY) is rewritten in
// place, so a domain overlapping it reads the values just written.
void apply_same_size(Image *image, const ProgressiveTransform &t, int32_t n, int32_t originX, int32_t originY,
                     int32_t rangeX, int32_t rangeY, int32_t *samples) {
    const int32_t mean = rounded_mean(gather_samples(*image, originX, originY, n, 1, false, samples), n);
    // Without overlap (the clamped domain lies in the square spanned by its
    // clamped corners) the gathered samples are the values read while
    // rewriting.
    const int32_t x0 = clamp_index(originX, image->width), y0 = clamp_index(originY, image->height);
    const int32_t x1 = clamp_index(originX + n - 1, image->width), y1 = clamp_index(originY + n - 1, image->height);
    const bool apart = x1 < rangeX || x0 >= rangeX + n || y1 < rangeY || y0 >= rangeY + n;
    if (apart) {
        write_range(image, t, n, rangeX, rangeY, samples, mean, 16);
        return;
    }
    const SymmetryWalk walk = symmetry_walk(t.transformType & 7, n);
    const int32_t factor = kContrastFactors[t.contrastIndex];
    for (int32_t j = 0; j < n; ++j)
        for (int32_t i = 0; i < n; ++i) {
            const int32_t u = walk.u0 + walk.ui * i + walk.uj * j, w = walk.w0 + walk.wi * i + walk.wj * j;
            const int32_t sample = image->at(originX + u, originY + w);
            image->cells[int64_t(rangeY + j) * image->width + rangeX + i] =
                int16_t(scaled(factor, sample - mean, 16, t.brightness));
        }
}

// Working arrays of one component call.
struct Workspace {
    HeapArray<int16_t> current;
    HeapArray<int16_t> previous;
    HeapArray<int16_t> full;
    HeapArray<int32_t> owner;
    HeapArray<int32_t> sameSize;    // K transform indices
    HeapArray<int32_t> unmet;       // K counts of unmet references
    HeapArray<int32_t> listStart;   // K + 1 running offsets
    HeapArray<int32_t> dependants;  // references, grouped by owner
    HeapArray<uint8_t> visited;     // K marks
    HeapArray<int32_t> queue;       // 2K + 2 entries
    HeapArray<int32_t> order;       // K positions in evaluation order
    HeapArray<int32_t> samples;     // domain samples of one block
};

// Visits every clamped cell of transform p's domain square on the
// half-resolution image and hands its owner (other than p itself) to `visit`.
template <typename Visit>
void for_each_reference(const Workspace &ws, const ProgressiveTransform &t, int32_t p, int32_t width,
                        int32_t height, Visit visit) {
    const int32_t n = t.size / 2;
    for (int32_t j = 0; j < n; ++j) {
        const int32_t y = clamp_index(t.domainY + j, height);
        for (int32_t i = 0; i < n; ++i) {
            const int32_t x = clamp_index(t.domainX + i, width);
            const int32_t o = ws.owner[int64_t(y) * width + x];
            if (o != -1 && o != p) visit(o);
        }
    }
}

// Builds ws.order: the evaluation order of the same-size transforms. A queue
// is seeded with the lowest unvisited position whenever it runs empty (its
// count forced to 0); popping a transform releases one reference of each of
// its dependants, and a dependant whose count reaches exactly 0 is queued.
int order_same_size(Workspace *ws, const TileTransforms *tile, int32_t k, int32_t width, int32_t height) {
    ws->unmet = heap_array<int32_t>(uint64_t(k));
    ws->listStart = heap_array<int32_t>(uint64_t(k) + 1);
    ws->visited = heap_array<uint8_t>(uint64_t(k));
    ws->queue = heap_array<int32_t>(2 * uint64_t(k) + 2);
    ws->order = heap_array<int32_t>(uint64_t(k));
    if (!ws->unmet || !ws->listStart || !ws->visited || !ws->queue || !ws->order) return kStatusNoMemory;
    for (int32_t p = 0; p < k; ++p) {
        ws->unmet[p] = 0;
        ws->visited[p] = 0;
        ws->listStart[p] = 0;
    }
    ws->listStart[k] = 0;

    // First pass: count references per transform and per owner.
    for (int32_t p = 0; p < k; ++p) {
        for_each_reference(*ws, tile->transforms[ws->sameSize[p]], p, width, height, [&](int32_t o) {
            ++ws->unmet[p];
            ++ws->listStart[o + 1];
        });
    }
    for (int32_t p = 0; p < k; ++p) ws->listStart[p + 1] += ws->listStart[p];
    ws->dependants = heap_array<int32_t>(uint64_t(ws->listStart[k]));
    if (!ws->dependants) return kStatusNoMemory;
    // Second pass: fill each owner's dependants through a running cursor.
    HeapArray<int32_t> cursor = heap_array<int32_t>(uint64_t(k));
    if (!cursor) return kStatusNoMemory;
    for (int32_t p = 0; p < k; ++p) cursor[p] = ws->listStart[p];
    for (int32_t p = 0; p < k; ++p) {
        for_each_reference(*ws, tile->transforms[ws->sameSize[p]], p, width, height,
                           [&](int32_t o) { ws->dependants[cursor[o]++] = p; });
    }
    cursor.reset();

    int32_t head = 0, tail = 0, ordered = 0, lowestUnvisited = 0;
    while (ordered < k) {
        if (head == tail) {
            while (ws->visited[lowestUnvisited]) ++lowestUnvisited;
            ws->unmet[lowestUnvisited] = 0;
            ws->queue[tail++] = lowestUnvisited;
        }
        const int32_t p = ws->queue[head++];
        if (ws->visited[p]) continue;
        ws->visited[p] = 1;
        ws->order[ordered++] = p;
        for (int32_t r = ws->listStart[p]; r < ws->listStart[p + 1]; ++r) {
            const int32_t q = ws->dependants[r];
            if (ws->visited[q]) continue;
            if (--ws->unmet[q] == 0) ws->queue[tail++] = q;
        }
    }
    return kStatusOk;
}

// One component's reconstruction: the tile, the component and half-resolution
// sizes, and the working arrays.
struct ComponentBuild {
    const TileTransforms *tile;
    int32_t width;       // the component, a x v
    int32_t height;
    int32_t halfWidth;   // the half-resolution image, p x q
    int32_t halfHeight;
    int32_t sameSizeCount;  // K
    int32_t largest;        // the largest block size
    Workspace ws;

    int64_t half_cells() const { return int64_t(halfWidth) * halfHeight; }
    int64_t full_cells() const { return int64_t(width) * height; }
    Image current() const { return Image{ws.current.get(), halfWidth, halfHeight}; }
    Image previous() const { return Image{ws.previous.get(), halfWidth, halfHeight}; }
    Image full() const { return Image{ws.full.get(), width, height}; }
};

// The three images and the owner map, every cell unset (-1) on the
// half-resolution ones.
int take_images(ComponentBuild *c) {
    Workspace &ws = c->ws;
    const int64_t halfCells = c->half_cells();
    ws.current = heap_array<int16_t>(uint64_t(halfCells));
    ws.previous = heap_array<int16_t>(uint64_t(halfCells));
    ws.full = heap_array<int16_t>(uint64_t(c->full_cells()));
    ws.owner = heap_array<int32_t>(uint64_t(halfCells));
    if (!ws.current || !ws.previous || !ws.full || !ws.owner) return kStatusNoMemory;
    for (int64_t i = 0; i < halfCells; ++i) {
        ws.current[i] = -1;
        ws.owner[i] = -1;
    }
    return kStatusOk;
}

// Block means seed the half-resolution image; every block must lie inside
// the component and cover cells no other block covers. Counts the same-size
// transforms and finds the largest block.
int seed_block_means(ComponentBuild *c) {
    const TileTransforms *tile = c->tile;
    const int32_t p = c->halfWidth, q = c->halfHeight;
    int16_t *cells = c->ws.current.get();
    int32_t k = 0, largest = 1;
    for (int32_t t = 0; t < tile->transformCount; ++t) {
        const ProgressiveTransform &tr = tile->transforms[t];
        if (tr.size < 2 || (tr.x & 1) || (tr.y & 1) || tr.x < 0 || tr.y < 0) return kStatusBadData;
        const int32_t n = tr.size / 2, x0 = tr.x / 2, y0 = tr.y / 2;
        if (int64_t(x0) + n > p || int64_t(y0) + n > q) return kStatusBadData;
        if (int64_t(tr.x) + tr.size > c->width || int64_t(tr.y) + tr.size > c->height) return kStatusBadData;
        if (tr.contrastIndex < 0 || tr.contrastIndex > 12) return kStatusBadData;
        for (int32_t j = 0; j < n; ++j)
            for (int32_t i = 0; i < n; ++i) {
                int16_t &cell = cells[int64_t(y0 + j) * p + x0 + i];
                if (cell != -1) return kStatusBadData;
                cell = int16_t(tr.brightness);
            }
        if (tr.transformType & 8) ++k;
        if (tr.size > largest) largest = tr.size;
    }
    c->sameSizeCount = k;
    c->largest = largest;
    return kStatusOk;
}

// Room for one block's domain samples, and the list of same-size transforms.
int list_same_size(ComponentBuild *c) {
    Workspace &ws = c->ws;
    ws.samples = heap_array<int32_t>(uint64_t(int64_t(c->largest) * c->largest));
    if (!ws.samples) return kStatusNoMemory;
    if (c->sameSizeCount == 0) return kStatusOk;
    ws.sameSize = heap_array<int32_t>(uint64_t(c->sameSizeCount));
    if (!ws.sameSize) return kStatusNoMemory;
    int32_t s = 0;
    for (int32_t t = 0; t < c->tile->transformCount; ++t)
        if (c->tile->transforms[t].transformType & 8) ws.sameSize[s++] = t;
    return kStatusOk;
}

// Pixel groups: each four consecutive direct pixels cover one cell. After
// them every half-resolution cell must be set.
int seed_pixel_groups(ComponentBuild *c) {
    const TileTransforms *tile = c->tile;
    const int32_t p = c->halfWidth, q = c->halfHeight;
    int16_t *cells = c->ws.current.get();
    if (tile->pixelCount % 4 != 0) return kStatusBadData;
    for (int32_t g = 0; g < tile->pixelCount; g += 4) {
        const int32_t x = tile->pixelX[g], y = tile->pixelY[g];
        if (x < 0 || y < 0 || x / 2 >= p || y / 2 >= q) return kStatusBadData;
        int16_t &cell = cells[int64_t(y / 2) * p + x / 2];
        if (cell != -1) return kStatusBadData;
        const int64_t sum = int64_t(tile->pixelValues[g]) + tile->pixelValues[g + 1] + tile->pixelValues[g + 2] +
                            tile->pixelValues[g + 3];
        cell = int16_t(sum / 4);
    }
    const int64_t halfCells = c->half_cells();
    for (int64_t i = 0; i < halfCells; ++i)
        if (cells[i] == -1) return kStatusBadData;
    return kStatusOk;
}

// The owner map of the same-size ranges and their evaluation order.
int order_dependencies(ComponentBuild *c) {
    const int32_t k = c->sameSizeCount;
    if (k == 0) return kStatusOk;
    Workspace &ws = c->ws;
    const int32_t p = c->halfWidth;
    for (int32_t s = 0; s < k; ++s) {
        const ProgressiveTransform &tr = c->tile->transforms[ws.sameSize[s]];
        const int32_t n = tr.size / 2, x0 = tr.x / 2, y0 = tr.y / 2;
        for (int32_t j = 0; j < n; ++j)
            for (int32_t i = 0; i < n; ++i) ws.owner[int64_t(y0 + j) * p + x0 + i] = s;
    }
    return order_same_size(&ws, c->tile, k, p, c->halfHeight);
}

// Four iterations at half resolution: double-size domains from the previous
// image, then same-size domains in place in dependency order.
void iterate_half_resolution(ComponentBuild *c) {
    const TileTransforms *tile = c->tile;
    Workspace &ws = c->ws;
    Image current = c->current();
    const Image previous = c->previous();
    int32_t *samples = ws.samples.get();
    for (int iteration = 0; iteration < 4; ++iteration) {
        memcpy(ws.previous.get(), ws.current.get(), size_t(c->half_cells()) * sizeof(int16_t));
        for (int32_t t = 0; t < tile->transformCount; ++t) {
            const ProgressiveTransform &tr = tile->transforms[t];
            if (!(tr.transformType & 8)) apply_double_size(previous, &current, tr, samples);
        }
        for (int32_t s = 0; s < c->sameSizeCount; ++s) {
            const ProgressiveTransform &tr = tile->transforms[ws.sameSize[ws.order[s]]];
            apply_same_size(&current, tr, tr.size / 2, tr.domainX, tr.domainY, tr.x / 2, tr.y / 2, samples);
        }
    }
}

// Full resolution: same-size ranges start flat, the others are rendered from
// the half-resolution result, then the direct pixels, then the same-size
// transforms in place. Every cell must be set.
int render_full_resolution(ComponentBuild *c) {
    const TileTransforms *tile = c->tile;
    Workspace &ws = c->ws;
    const int32_t a = c->width, v = c->height;
    const Image current = c->current();
    Image full = c->full();
    int32_t *samples = ws.samples.get();
    const int64_t fullCells = c->full_cells();
    for (int64_t i = 0; i < fullCells; ++i) ws.full[i] = -1;
    for (int32_t t = 0; t < tile->transformCount; ++t) {
        const ProgressiveTransform &tr = tile->transforms[t];
        const int32_t n = tr.size;
        if (tr.transformType & 8) {
            for (int32_t j = 0; j < n; ++j)
                for (int32_t i = 0; i < n; ++i) ws.full[int64_t(tr.y + j) * a + tr.x + i] = int16_t(tr.brightness);
            continue;
        }
        const int32_t mean = rounded_mean(gather_samples(current, tr.domainX, tr.domainY, n, 1, false, samples), n);
        write_range(&full, tr, n, tr.x, tr.y, samples, mean, 16);
    }
    for (int32_t g = 0; g < tile->pixelCount; ++g) {
        const int32_t x = tile->pixelX[g], y = tile->pixelY[g];
        if (x < 0 || y < 0 || x >= a || y >= v) return kStatusBadData;
        ws.full[int64_t(y) * a + x] = int16_t(tile->pixelValues[g]);
    }
    for (int32_t s = 0; s < c->sameSizeCount; ++s) {
        const ProgressiveTransform &tr = tile->transforms[ws.sameSize[ws.order[s]]];
        apply_same_size(&full, tr, tr.size, 2 * tr.domainX, 2 * tr.domainY, tr.x, tr.y, samples);
    }
    for (int64_t i = 0; i < fullCells; ++i)
        if (ws.full[i] == -1) return kStatusBadData;
    return kStatusOk;
}

}  // namespace

int reconstruct_progressive_component(const TileTransforms *tile, int32_t componentWidth, int32_t componentHeight,
                                      uint8_t *destination, int32_t stride) {
    ComponentBuild c{};
    c.tile = tile;
    c.width = componentWidth;
    c.height = componentHeight;
    c.halfWidth = componentWidth / 2;
    c.halfHeight = componentHeight / 2;
    int status = take_images(&c);
    if (status == kStatusOk) status = seed_block_means(&c);
    if (status == kStatusOk) status = list_same_size(&c);
    if (status == kStatusOk) status = seed_pixel_groups(&c);
    if (status == kStatusOk) status = order_dependencies(&c);
    if (status != kStatusOk) return status;
    iterate_half_resolution(&c);
    status = render_full_resolution(&c);
    if (status != kStatusOk) return status;

    // The low byte of every cell is the pixel.
    for (int32_t j = 0; j < c.height; ++j) {
        uint8_t *row = destination + int64_t(j) * stride;
        const int16_t *source = c.ws.full.get() + int64_t(j) * c.width;
        for (int32_t i = 0; i < c.width; ++i) row[i] = uint8_t(source[i] & 0xFF);
    }
    return kStatusOk;
}
