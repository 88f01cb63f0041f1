// Random transform records for the engine tests, one record per 4 x 4 block
// of a W x R plane, row-major. Every generator draws from the given random
// engine only, so a seed always gives the same records.
#ifndef IFSDECODE_TEST_ENGINE_RECORDS_H
#define IFSDECODE_TEST_ENGINE_RECORDS_H

#include <cstdint>
#include <random>
#include <vector>

#include "engine/transform.h"

// Domains up to 8 pixels outside the plane, offsets 0 to 4999, contrasts 0 to
// 9, every symmetry, one block in ten from the template.
std::vector<TransformRecord> random_refinement_records(int32_t W, int32_t R, std::mt19937 &rng);

// Domains drawn from every case the refinement treats apart (inside, across
// either border, far outside, overlapping the block itself), contrasts 0 to
// 255 and offsets whose products need 64 bits.
std::vector<TransformRecord> varied_refinement_records(int32_t W, int32_t R, std::mt19937 &rng);

// Domains up to 12 pixels outside the plane, classes 0 to 2 and, with
// `templates`, template classes 4 to 6 with a template offset.
std::vector<TransformRecord> random_stage_records(int32_t W, int32_t R, std::mt19937 &rng, bool templates);

// Domains as a picture's encoder finds them: within `reach` pixels of the
// block (crossing the plane's borders at its edges), or, with `drift`, all
// a few pixels above and to the left of it, so that the attractor's chains
// run across the whole plane and exceed its chain limit on tall planes.
// Classes 0 to 2, one block in twelve from the template.
std::vector<TransformRecord> near_stage_records(int32_t W, int32_t R, int32_t reach, bool drift, std::mt19937 &rng);

// A domain coordinate of the attractor case `kind` (0 inside, 1 and 2 across
// either border, 3 over the block at `own`, others far outside) for a plane
// of `size` pixels that way.
int32_t attractor_domain(int32_t own, int32_t size, uint32_t kind, std::mt19937 &rng);

#endif
