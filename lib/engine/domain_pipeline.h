// Repeated in-place passes over a picture's rows of blocks as a pass pipeline
// (parallel/pass_pipeline.h): the attractor's sweeps and refinement's passes.
// Each row of blocks reads the plane rows of its blocks' domains, so the rows
// a row reads follow from the records alone.
#ifndef IFSDECODE_DOMAIN_PIPELINE_H
#define IFSDECODE_DOMAIN_PIPELINE_H

#include <cstdint>

#include "engine/transform.h"
#include "parallel/pass_pipeline.h"

// Where a plane's rows of blocks read. A block (not from the template) reads
// plane rows d .. d + domainSpan, clamped to 0 .. planeRows - 1, where d is
// its record's domainY / domainScale; a row of blocks covers blockHeight
// plane rows.
struct DomainRows {
    const TransformRecord *records;  // blockRows x blockColumns, by rows
    int64_t blockColumns;
    int64_t blockRows;
    int64_t domainScale;
    int64_t domainSpan;
    int64_t planeRows;
    int64_t blockHeight;
};

// Runs at most passLimit passes of rowFunction over the rows of blocks on up
// to `threads` threads when every row's reads lie near it. Returns the number
// of passes run; 0 when working memory cannot be had and -1 when the rows
// reach too far for passes to overlap (in both cases nothing has run).
int run_domain_pipeline(const DomainRows &rows, uint32_t threads, int passLimit, PipelineRowFunction rowFunction,
                        void *context);

#endif
