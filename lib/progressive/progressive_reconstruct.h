// Progressive reconstruction of one tile component.
//
// reconstruct_progressive_component: rebuilds a componentWidth x
// componentHeight tile component from `tile` and writes it at destination
// (rows `stride` bytes apart). Returns kStatusOk, kStatusBadData when the
// transforms are inconsistent or kStatusNoMemory when memory runs out; on
// failure the destination may be partly written.
#ifndef IFSDECODE_PROGRESSIVE_RECONSTRUCT_H
#define IFSDECODE_PROGRESSIVE_RECONSTRUCT_H

#include <cstdint>

#include "progressive/progressive_transforms.h"

int reconstruct_progressive_component(const TileTransforms *tile, int32_t componentWidth, int32_t componentHeight,
                                      uint8_t *destination, int32_t stride);

#endif
