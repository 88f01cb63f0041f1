// Splits the positions of a link map into parts closed under its links, on
// several threads.
//
// Position p < count links to link[p] when link[p] >= 0 and to nothing when
// it is negative. Two positions joined by a chain of links in either
// direction lie in one component; a walk that only ever follows links from
// a position stays inside its component, so the components can be worked
// on side by side.
#ifndef IFSDECODE_LINK_COMPONENTS_H
#define IFSDECODE_LINK_COMPONENTS_H

#include <cstdint>

// Sets part[p] (below parts, 1 to 256) for every position, the same for all
// positions of one component: a component belongs to part k when its lowest
// position lies in count * k / parts .. count * (k + 1) / parts - 1, so every
// position of part k lies at or after the start of that range; partEnd[k]
// (parts entries) receives one past the last position of part k (0 for an
// empty part), *largestPart the number of positions of the fullest part.
// When links stay near their positions, as in pictures, the parts come out
// about even and their positions mostly in their own ranges. link must not
// change during the call. Returns 1, or 0 when working memory cannot be
// obtained (the outputs are then unspecified).
int split_link_components(const int32_t *link, uint64_t count, uint32_t parts, uint32_t threads, uint8_t *part,
                          uint64_t *largestPart, uint64_t *partEnd);

#endif
