// Reconstruction stages shared by the fixed and region profiles: attractor
// iteration, full-resolution refinement, group seam smoothing, deblocking.
// Each works on a YuvPlane of width W and R rows with its record array
// (W/4 records per row, R/4 rows).
#ifndef IFSDECODE_RECONSTRUCT_H
#define IFSDECODE_RECONSTRUCT_H

#include <cstddef>
#include <cstdint>

#include "cpu/cpu_features.h"
#include "decode_stats.h"
#include "transform.h"
#include "yuv_plane.h"

// What the reconstruction stages return: they cannot meet bad data, so the
// one failure is working memory that cannot be obtained.
constexpr int kStageDone = 1;
constexpr int kStageNoMemory = 0;

// On threads, the attractor and refinement given an AsideRelease keep their
// large working blocks there when they return instead of releasing them
// (see parallel/release_aside.h), and refinement starts releasing what is
// kept once its passes run.
struct AsideRelease;

// One working block kept for the attractor and then refinement on one
// thread (engine_scratch.h).
struct EngineScratch;

// Returns 1, or 0 when working memory cannot be obtained (plane untouched).
// With threads above 1, on up to that many threads (64 at most): the set-up
// and the rendering by bands of block rows; the fixed point by components of
// the successor links, each walked in index order on one thread, where
// domains lie near their blocks; the sweeps one after another through the
// rows of blocks, each row of a sweep on one thread at a time, where every
// row reads only rows near it. The bytes and the sweep count are those of one thread.
int iterate_attractor(const TransformRecord *records, int32_t W, int32_t R, const TemplateImage *templateImage,
                      uint8_t *plane, DecodeStats *stats, uint32_t threads = 1, AsideRelease *aside = nullptr,
                      EngineScratch *scratch = nullptr);
// The same on the given processor path (the portable one when the path is
// not available); every path gives the same bytes and sweep count.
// Given an EngineScratch (engine_scratch.h) and one thread, the working
// arrays are carved from its block instead of being taken and released here.
int iterate_attractor_path(const TransformRecord *records, int32_t W, int32_t R, const TemplateImage *templateImage,
                           uint8_t *plane, DecodeStats *stats, CpuPath path, uint32_t threads = 1,
                           AsideRelease *aside = nullptr, EngineScratch *scratch = nullptr);

// Return 1, or 0 when working memory cannot be obtained (plane unchanged).
// With threads above 1 the passes run on up to that many threads (at most
// 64) in an order that gives every block the values it reads in block order,
// where the domains leave room for that: when every row of blocks reads only
// rows near it, consecutive passes follow one another through the plane a
// few rows apart, the rows of each pass in order on one thread at a time;
// otherwise the blocks of each pass run as a task graph. The bytes are those of one thread.
int refine_full_resolution(const TransformRecord *records, int32_t W, int32_t R, uint8_t *plane, uint32_t threads = 1,
                           AsideRelease *aside = nullptr, EngineScratch *scratch = nullptr);
// The same on the given processor path (the portable one when the path is
// not available); every path gives the same bytes.
int refine_full_resolution_path(const TransformRecord *records, int32_t W, int32_t R, uint8_t *plane, CpuPath path,
                                uint32_t threads = 1, AsideRelease *aside = nullptr, EngineScratch *scratch = nullptr);

// How refinement is spread over threads. With segmentsPerRow 0 and
// evenWhenSerial 0 the stage chooses, as refine_full_resolution does;
// otherwise the passes are cut into tasks, runs of blocks in scan order,
// segmentsPerRow of them per row of blocks; a task waits for the earlier
// tasks whose blocks it reads, and a task writing blocks that an earlier
// task reads waits for that task.
struct RefineSchedule {
    uint32_t threads;         // 0 or 1: every pass in block order on the calling thread
    uint32_t segmentsPerRow;  // 0: from the width and the threads
    int evenWhenSerial;       // non-zero: the tasks run even where they can hardly overlap
};
// Given an EngineScratch and one thread, the work plane is carved from its
// block instead of being taken and released here.
int refine_full_resolution_scheduled(const TransformRecord *records, int32_t W, int32_t R, uint8_t *plane, CpuPath path,
                                     const RefineSchedule *schedule, AsideRelease *aside = nullptr,
                                     EngineScratch *scratch = nullptr);
// With threads above 1, on up to that many threads (at most 64), with the
// same bytes; given an AsideRelease, it starts releasing what is kept there
// once its own memory is in place. Returns 1, or 0 when working memory
// cannot be obtained.
int smooth_group_seams(const TransformRecord *records, int32_t W, int32_t R, int32_t lumaBlockRows, int chromaFlag,
                       uint8_t *plane, uint32_t threads = 1, AsideRelease *aside = nullptr);

// In place; cannot fail. Chroma is filtered only when both flags are non-zero.
// With threads above 1 the rows (vertical edges) and then the columns
// (horizontal edges) are filtered in bands on up to that many threads (at
// most 64), with the same bytes.
void deblock_plane(int32_t W, int32_t H, int chromaPresent, int filterChroma, uint8_t *plane, uint32_t threads = 1);
// The same on the given processor path (the portable one when the path is
// not available); every path gives the same bytes.
void deblock_plane_path(int32_t W, int32_t H, int chromaPresent, int filterChroma, uint8_t *plane, CpuPath path,
                        uint32_t threads = 1);
void filter_block_edge(uint8_t *q0, ptrdiff_t step);

#endif
