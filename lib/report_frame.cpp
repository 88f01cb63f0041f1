/*
 * Builds the opening and closing lines of a report as text appended to one GrowBuffer, with the
 * preamble meant to come first and the epilogue last. The epilogue branches on the result code: a
 * failure adds a status line from the error table, a success adds the output facts and, unless the
 * picture is progressive, counters taken from DecodeStats. Nothing is kept between calls, so the
 * order of the lines follows from the order of the calls alone.
 */
#include "report_frame.h"

#include "ifsdecode_version.h"

const char *const kLibraryVersion = IFSDECODE_VERSION_SHORT;

namespace {

// Indexed by code + 10: entry 0 belongs to -10, entry 9 to -1.
const char *const kShortTexts[10] = {
    "file or image too large",
    "out of memory",
    "required external .ftt template not found",
    "file is damaged or inconsistent",
    "unsupported variant of the format",
    "fractal video file, video is not converted",
    "unknown format (no FTC/FIF1 signature)",
    "input file cannot be opened or read",
    "file name must end in .fif",
    "invalid argument (fifPath empty, or pngPath missing in modus 1)",
};

// Two lines per plane, or none when the plane has no range blocks. Classes 3
// and 7 count towards the sums but are not listed on their own.
void append_plane_statistics(GrowBuffer *report, const DecodeStats *stats, int pass, const char *name) {
    const int32_t *blocks = stats->blocksByClass[pass];
    const int32_t *records = stats->recordsByClass[pass];
    const int64_t blockSum = class_counter_sum(blocks), recordSum = class_counter_sum(records);
    // The record line is dropped too in this case, even if recordSum is not zero.
    if (blockSum == 0) return;
    buffer_format(report,
                  "%s range blocks by class: %ld (class 0 single: %ld, class 1 in 2x2 groups: %ld, "
                  "class 2 in 4x4 groups: %ld",
                  name, blockSum, blocks[0], blocks[1], blocks[2]);
    // The first cast makes the whole sum 64-bit. The bracket opened by the previous call stays
    // open here, so this part can be left out, and is closed just below.
    if (int64_t(blocks[4]) + blocks[5] + blocks[6] != 0)
        buffer_format(report, ", template classes 4/5/6: %ld/%ld/%ld", blocks[4], blocks[5], blocks[6]);
    buffer_format(report, ")\n");
    buffer_format(report, "%s transform records: %ld (class 0: %ld, class 1: %ld, class 2: %ld)\n", name,
                  recordSum, records[0], records[1], records[2]);
}

}  // namespace

const char *reconstruction_text(FormatKind kind) {
    return kind == kKindProgressive
               ? "enhanced (centred chroma interpolation)"
               : "enhanced (full-resolution refinement, adaptive deblocking, centred chroma interpolation)";
}

int64_t class_counter_sum(const int32_t counters[8]) {
    int64_t sum = 0;
    // Eight 32-bit counters cannot overflow the 64-bit sum.
    for (int i = 0; i < 8; ++i) sum += counters[i];
    return sum;
}

// Code -8 reads entry 2, the template text; 0 and -11 fall outside the range and give an empty
// text instead of an index outside the table.
const char *error_short_text(int code) { return (code >= -10 && code <= -1) ? kShortTexts[code + 10] : ""; }

void append_report_preamble(GrowBuffer *report, const char *fifPath) {
    buffer_format(report, "Library: libifsdecode %s\n", kLibraryVersion);
    buffer_format(report, "File: %s\n", fifPath ? fifPath : "(null)");
}

void append_report_epilogue(GrowBuffer *report, int code, FormatKind kind, int32_t width, int32_t height,
                            const DecodeStats *stats) {
    // Size and statistics are not read on this path, so they need not hold results after a
    // failure.
    if (code != 0) {
        if (kind != kKindUnclassified) buffer_format(report, "Decodable: no\n");
        buffer_format(report, "Status: error %d (%s)\n", code, error_short_text(code));
        return;
    }
    buffer_format(report, "Decodable: yes\n");
    buffer_format(report, "Output image: %d x %d pixels, 8-bit RGB (PNG color type 2)\n", width, height);
    buffer_format(report, "Reconstruction: %s\n", reconstruction_text(kind));
    // A progressive picture leaves stats untouched. For the other kinds, pass 0 holds the
    // luminance counters and pass 1 the chroma counters.
    if (kind != kKindProgressive) {
        append_plane_statistics(report, stats, 0, "Luminance");
        append_plane_statistics(report, stats, 1, "Chroma");
        if (stats->regionsDecoded != 0) buffer_format(report, "Regions decoded: %d\n", stats->regionsDecoded);
        buffer_format(report, "Convergence sweeps (largest): %d\n", stats->largestSweeps);
    }
    buffer_format(report, "Status: OK\n");
}
