// The lines that open and close every information report, and the short
// error texts of its status line.
//
// append_report_preamble: "Library" and "File" lines (a null name prints
// "(null)"). append_report_epilogue: for code 0 the "Decodable: yes" block with
// the output size, the reconstruction text and, for the FTC still-image kinds,
// the statistics lines; otherwise "Decodable: no" (only once the file was
// classified) and the error status line. Neither can fail; a failed append
// only sets the buffer's flag.
#ifndef IFSDECODE_REPORT_FRAME_H
#define IFSDECODE_REPORT_FRAME_H

#include <cstdint>

#include "decode_stats.h"
#include "grow_buffer.h"
#include "load.h"

extern const char *const kLibraryVersion;

// Short text of codes -1 to -10; an empty text for every other code.
const char *error_short_text(int code);

// The "Reconstruction" text of a decoded kind 1, 2 or 3 file.
const char *reconstruction_text(FormatKind kind);
// Sum of the eight class counters of one pass.
int64_t class_counter_sum(const int32_t counters[8]);

void append_report_preamble(GrowBuffer *report, const char *fifPath);
void append_report_epilogue(GrowBuffer *report, int code, FormatKind kind, int32_t width, int32_t height,
                            const DecodeStats *stats);

#endif
