// Deflate compressor: one zlib stream (header 78 01) holding a single final
// DEFLATE block with the fixed Huffman codes, symbols found by a greedy
// hash-chain search (32 KiB window, at most 48 candidates per position,
// distances up to 32767), closed by the Adler-32 of the input.
//
// zlib_compress: input of `length` bytes (0 allowed; at most INT32_MAX) is
// appended as a zlib stream to `stream`. Returns 0, or IFSDECODE_ERR_MEMORY
// (-9) when a table or the
// output cannot be allocated (or the input is longer than positions can be
// counted); then `stream` has been released and marked failed.
//
// The streaming form compresses input handed over piece by piece through a
// window buffer of fixed size (zlib_compress uses it too); how the input is
// cut into pieces does not change a byte:
//   deflate_begin        allocates the tables and the window, appends the
//                        zlib header to `stream`; 0 or -9.
//   deflate_input_space  where the next input bytes go, and how many fit (at
//                        least one).
//   deflate_input_added  `count` bytes were written there; compresses every
//                        position that has its full look-ahead; 0 or -9.
//   deflate_write        copies `length` bytes in through the two calls
//                        above; 0 or -9.
//   deflate_finish       compresses the rest, closes the block and appends the
//                        Adler-32; 0 or -9.
//   deflate_release      releases the tables and the window (always call it).
// After a -9 the stream is released and marked failed; later calls do nothing
// and return -9.
#ifndef IFSDECODE_PNG_DEFLATE_H
#define IFSDECODE_PNG_DEFLATE_H

#include <cstdint>

#include "cpu/cpu_features.h"
#include "grow_buffer.h"
#include "heap.h"

struct DeflateHashHead {
    int32_t latest;
    uint16_t count;  // positions in the ring, at most 48
    uint16_t slot;   // the ring slot of `latest`
};

struct DeflateStream {
    GrowBuffer *out;
    // One block holds the arrays below (see deflate_start in deflate.cpp).
    HeapArray<uint8_t> tables;
    // Match search, per hash value: the latest position, the length of its
    // live sequence and a ring of the 48 latest positions (see deflate.cpp).
    DeflateHashHead *hashHeads;
    uint16_t *ring;
    // Input: positions windowStart .. end - 1 are at window[0 ..], the
    // hashes of the first `hashed` of them at hashes[0 ..], and the tags of
    // the first `tagged` at tags[0 ..].
    uint8_t *window;
    uint16_t *hashes;
    uint8_t *tags;
    uint32_t hashed;
    uint32_t tagged;
    uint32_t windowCapacity;
    int32_t windowStart;
    int32_t end;
    int32_t position;  // the next position to compress
    uint32_t adler;
    // Bits not yet stored, least significant first, and where the output's
    // whole bytes go.
    uint64_t accumulator;
    uint32_t pending;
    uint8_t *next;
    uint8_t *limit;
    CpuPath path;
    bool failed;
};

int zlib_compress(const uint8_t *input, uint64_t length, GrowBuffer *stream);
int zlib_compress_path(const uint8_t *input, uint64_t length, GrowBuffer *stream, CpuPath path);

// The same stream compressed on up to `threads` threads (0 and 1: one, the
// code above), in segments of `segmentLength` bytes (0: chosen from the
// length and the threads). Every thread count and segment length gives the
// bytes of zlib_compress_path. A thread's tables take 4.9 MiB; the segments'
// bit streams together take about the size of the result.
int zlib_compress_threads(const uint8_t *input, uint64_t length, GrowBuffer *stream, CpuPath path,
                          uint32_t threads, uint64_t segmentLength = 0);

int deflate_begin(DeflateStream *deflate, GrowBuffer *stream, CpuPath path);
uint8_t *deflate_input_space(DeflateStream *deflate, uint64_t *room);
int deflate_input_added(DeflateStream *deflate, uint64_t count);
int deflate_write(DeflateStream *deflate, const uint8_t *input, uint64_t length);
int deflate_finish(DeflateStream *deflate);
void deflate_release(DeflateStream *deflate);

#endif
