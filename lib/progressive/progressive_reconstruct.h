// Progressive reconstruction of one tile component.
//
// reconstruct_progressive_component: rebuilds a componentWidth x
// componentHeight tile component from `tile` and writes it at destination
// (rows `stride` bytes apart). Returns kStatusOk, kStatusBadData when the
// transforms are inconsistent or kStatusNoMemory when memory runs out; on
// failure the destination may be partly written.
//
// The form with a ReconstructRoom keeps the working images in it from one
// call to the next (a pipeline passes the same room for every component of
// every tile, so the images are taken once, not per component); the room is
// released with its record. `path` picks the block kernel; every path gives
// the same bytes.
#ifndef IFSDECODE_PROGRESSIVE_RECONSTRUCT_H
#define IFSDECODE_PROGRESSIVE_RECONSTRUCT_H

#include <cstdint>

#include "cpu/cpu_features.h"
#include "heap.h"
#include "progressive/progressive_transforms.h"

// Working images and lists of one component call, kept for the next. Each
// array is grown to what a call needs and never shrunk.
struct ReconstructRoom {
    HeapArray<int16_t> current;   // half-resolution images
    HeapArray<int16_t> previous;
    HeapArray<int32_t> owner;     // half-resolution owner map of the same-size ranges
    uint64_t halfCapacity;
    HeapArray<int16_t> full;      // the full-resolution image
    uint64_t fullCapacity;
    HeapArray<int32_t> changing;  // the double-size transforms that can change after the first iteration
    HeapArray<int32_t> sameSize;  // the same-size transforms, in record order
    uint64_t listCapacity;
    HeapArray<int32_t> samples;   // one block's domain samples
    HeapArray<int16_t> values;    // and the values made from them
    uint64_t samplesCapacity;
};

int reconstruct_progressive_component(const TileTransforms *tile, int32_t componentWidth, int32_t componentHeight,
                                      uint8_t *destination, int32_t stride, ReconstructRoom *room, CpuPath path);

int reconstruct_progressive_component(const TileTransforms *tile, int32_t componentWidth, int32_t componentHeight,
                                      uint8_t *destination, int32_t stride);

#endif
