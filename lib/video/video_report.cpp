// Video report: header lines, a scan of the frame record chain, and frame
// statistics. Video is never decoded; this only describes the file.
//
// Input: the whole file (data, size) and the kind flag (0 for P.OEM, 1 for
// FJF). Output: report lines appended to `report`. It cannot fail: a short
// header gives one truncation line, and a malformed or cut record ends the
// scan and shows up in the closing "Record structure" line. Every read is
// bounded by `size`; counts and products are formed in 64 bits.
#include "video/video_report.h"

#include <cstdint>

#include "fields.h"

namespace {

// Header fields; multi-byte fields are little-endian.
constexpr uint64_t kHeaderSize = 66;
constexpr uint64_t kSignatureBytes = 4;  // the four version bytes after "FTC", 0
constexpr uint64_t kWidthOffset = 8;     // u16
constexpr uint64_t kHeightOffset = 10;   // u16
constexpr uint64_t kLayoutByte = 6;      // 2: planar colour (P.OEM)
constexpr uint64_t kWorkspaceOffset = 12;  // 16 bytes
constexpr uint64_t kWorkspaceLength = 16;
constexpr uint64_t kTitleOffset = 28;
constexpr uint64_t kTitleLengthPoem = 36;
constexpr uint64_t kTitleLengthFjf = 32;
constexpr uint64_t kTerminalFrameOffset = 60;  // u32, FJF only
constexpr uint64_t kFpsOffset = 64;            // u8
constexpr uint64_t kEncoderFieldOffset = 65;   // u8
constexpr uint64_t kMinRecordLength = 10;

// Walks the records that follow the header. Each is a u16 length n followed
// by n bytes starting with a u16 flag word; n must be even, at least 10 and
// fit inside the file.
VideoScanTotals scan_frame_records(FieldReader in) {
    VideoScanTotals totals = {};
    uint64_t p = kHeaderSize;
    totals.position = p;
    if (in.size < kHeaderSize + 2) return totals;
    for (;;) {
        uint64_t n = in.u16(p);
        if (!in.ok || n < kMinRecordLength || (n & 1) != 0 || !in.has(p + 2, n)) break;
        uint32_t flags = in.u16(p + 2);
        totals.frames += 1;
        totals.keyFrames += flags & 1;
        totals.paletteUpdates += (flags >> 1) & 1;
        totals.deltaFrames += (flags >> 2) & 1;
        if (totals.smallest == 0 || totals.smallest > n) totals.smallest = n;
        if (totals.largest < n) totals.largest = n;
        totals.sum += n;
        p += 2 + n;
        if (!in.has(p, 2)) break;
    }
    totals.position = p;
    return totals;
}

}  // namespace

const char *video_format_text(int compactAffine) {
    return compactAffine ? "compact-affine FJF video (Part V)" : "P.OEM Video 2.0 fractal video (Part IV)";
}

const char *video_layout_text(bool planar) {
    return planar ? "planar color (green full, red/blue half resolution, 126-color palette)" : "grayscale";
}

VideoReportFields read_video_report_fields(const uint8_t *data, uint64_t size, int compactAffine) {
    VideoReportFields f = {};
    f.size = size;
    f.compactAffine = compactAffine != 0;
    f.complete = size >= kHeaderSize;
    if (!f.complete) return f;
    FieldReader in = field_reader(data, size);  // the whole header is present, so its reads fit
    f.versionBytes = in.bytes(kSignatureBytes, 4);
    f.planar = f.compactAffine || in.u8(kLayoutByte) == 2;
    f.width = in.u16(kWidthOffset);
    f.height = in.u16(kHeightOffset);
    f.titleLength = f.compactAffine ? kTitleLengthFjf : kTitleLengthPoem;
    f.title = in.bytes(kTitleOffset, f.titleLength);
    f.framesPerSecond = in.u8(kFpsOffset);
    f.workspace = in.bytes(kWorkspaceOffset, kWorkspaceLength);
    f.encoderField = in.u8(kEncoderFieldOffset);
    if (f.compactAffine) {
        f.terminalFrame = in.u32(kTerminalFrameOffset);
        f.framesExpected = f.terminalFrame ? f.terminalFrame - 1 : 0;
    }
    f.blocksPerFrame = f.planar ? f.width * f.height * 3 / 32 : f.width * f.height / 16;
    f.totals = scan_frame_records(in);
    return f;
}

void describe_video_file(GrowBuffer *report, const uint8_t *data, uint64_t size, int compactAffine) {
    buffer_format(report, "Format: %s\n", video_format_text(compactAffine));
    const VideoReportFields f = read_video_report_fields(data, size, compactAffine);
    if (!f.complete) {
        buffer_format(report, "Header: truncated (%lu of 66 bytes)\n", size);
        return;
    }
    const uint8_t *version = f.versionBytes;
    buffer_format(report, "Signature: FTC\\0 %02X %02X %02X %02X\n", version[0], version[1], version[2], version[3]);
    buffer_format(report, "Sample layout: %s\n", video_layout_text(f.planar));
    buffer_format(report, "Width: %u\n", f.width);
    buffer_format(report, "Height: %u\n", f.height);

    buffer_format(report, "Title: \"");
    buffer_append_field_text(report, f.title, f.titleLength);
    buffer_format(report, "\"\n");

    buffer_format(report, "Frames per second: %u\n", f.framesPerSecond);
    buffer_format(report, "Encoder workspace bytes: ");
    buffer_append_hex_bytes(report, f.workspace, kWorkspaceLength);
    buffer_format(report, "\n");
    buffer_format(report, "Encoder field 0x41: 0x%02X\n", f.encoderField);
    if (f.compactAffine)
        buffer_format(report, "Terminal frame number: %lu (frames expected: %lu)\n", f.terminalFrame,
                      f.framesExpected);
    buffer_format(report, "Blocks per frame: %lu (4 x 4 pixels)\n", f.blocksPerFrame);

    const VideoScanTotals &totals = f.totals;
    const uint64_t fps = f.framesPerSecond;
    buffer_format(report, "Frames: %lu\n", totals.frames);
    if (fps != 0) {
        buffer_format(report, "Duration: ");
        buffer_append_seconds(report, totals.frames, fps);
        buffer_format(report, " s\n");
    }
    buffer_format(report, "Fractal key frames (16 iterations): %lu\n", totals.keyFrames);
    buffer_format(report, "Palette updates: %lu\n", totals.paletteUpdates);
    if (f.compactAffine) buffer_format(report, "Temporal delta frames: %lu\n", totals.deltaFrames);

    if (totals.frames != 0) {
        buffer_format(report, "Smallest frame record: %lu bytes\n", totals.smallest);
        buffer_format(report, "Largest frame record: %lu bytes\n", totals.largest);
        buffer_format(report, "Average frame record: %lu bytes\n", totals.sum / totals.frames);
        if (fps != 0)
            buffer_format(report, "Average data rate: %lu bytes per second\n", totals.sum * fps / totals.frames);
    }

    if (totals.position == size)
        buffer_format(report, "Record structure: complete\n");
    else
        buffer_format(report, "Record structure: damaged or truncated at offset %lu\n", totals.position);
}
