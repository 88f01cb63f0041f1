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

// Joins positions a and b in a union-find over parent words (a zeroed block
// of one word per position, shared by the threads): call it for every
// position p and its link, from any thread and in any order, then
// label_link_components with the same words.
void join_link_components(uint32_t *parent, uint32_t a, uint32_t b);

// Sets part[p] (below parts, 1 to 256) for every position, the same for all
// positions of one component: a component belongs to part k when its lowest
// position lies in count * k / parts .. count * (k + 1) / parts - 1, so every
// position of part k lies at or after the start of that range; partEnd[k]
// (parts entries) receives one past the last position of part k (0 for an
// empty part), *largestPart the number of positions of the fullest part.
// When links stay near their positions, as in pictures, the parts come out
// about even and their positions mostly in their own ranges. count is below
// 2^31.
void label_link_components(uint32_t *parent, uint64_t count, uint32_t parts, uint32_t threads, uint8_t *part,
                           uint64_t *largestPart, uint64_t *partEnd);

#endif
