// ifsdecode_process: argument checks, loading and classification, the
// report and decoding steps of dispatch.h, PNG encoding or the report
// epilogue, and the result record (one heap block, released with free).
#include <cstdint>
#include <cstring>

#include "decode_stats.h"
#include "dispatch.h"
#include "engine/yuv_plane.h"
#include "grow_buffer.h"
#include "heap.h"
#include "ifsdecode.h"
#include "load.h"
#include "png/png_commit.h"
#include "png/png_stream.h"
#include "report_frame.h"
#include "result_record.h"

namespace {

// Checks the name, loads and classifies the file, then runs the report and
// decoding steps shared with the embedder functions. Sets *kind once the file
// is classified. The report (modus 3) takes the picture in RGB form into
// *image; a conversion takes the pipeline's last plane into *picture, to be
// converted row by row as the PNG is written. The pipelines fill either only
// when they return 0; on failure they leave it empty (no pixels, width and
// height 0), so it holds a picture exactly when the code is 0.
int run_variant(const char *fifPath, uint32_t modus, GrowBuffer *report, DecodeStats *stats, RgbImage *image,
                PlanePicture *picture, FormatKind *kind) {
    const bool info = modus == IFSDECODE_MODUS_INFO;
    if (!has_fif_extension(fifPath)) return IFSDECODE_ERR_EXTENSION;
    LoadedFile file;
    int code = load_input_file(fifPath, &file);
    if (code != 0) return code;
    HeapArray<uint8_t> fileBytes(file.data);  // released when the variant is done
    *kind = classify_file(file.data, file.size);
    if (info) describe_loaded_file(report, file.data, file.size, *kind);
    const DecodeSettings settings = {kMaxPicturePixels, TemplateSource{kTemplatesBesideInput, fifPath, nullptr, nullptr},
                                     1};
    if (info) return decode_loaded_file(file.data, file.size, *kind, &settings, stats, image);
    return decode_loaded_file_plane(file.data, file.size, *kind, &settings, nullptr, picture);
}

}  // namespace

extern "C" ifsdecode_result *ifsdecode_process(const char *fifPath, const char *pngPath, uint32_t modus) {
    if (modus < IFSDECODE_MODUS_WRITE_PNG || modus > IFSDECODE_MODUS_INFO) return new_record(IFSDECODE_ERR_MODUS, modus);

    const bool info = modus == IFSDECODE_MODUS_INFO;
    GrowBuffer report = {};
    GrowBuffer png = {};
    DecodeStats stats = {};
    RgbImage image = {};
    PlanePicture picture;
    FormatKind kind = kKindUnclassified;

    if (info) append_report_preamble(&report, fifPath);

    int code = 0;
    if (!fifPath || !*fifPath || (modus == IFSDECODE_MODUS_WRITE_PNG && (!pngPath || !*pngPath))) {
        code = IFSDECODE_ERR_ARGUMENT;
    } else {
        code = run_variant(fifPath, modus, &report, &stats, &image, &picture, &kind);
    }
    HeapArray<uint8_t> pixels(image.pixels);  // the report's picture, when there is one

    bool streamed = false;  // modus 1 wrote into a device or pipe rather than a file
    uint64_t written = 0;   // the PNG bytes modus 1 wrote
    if (code == 0 && modus == IFSDECODE_MODUS_WRITE_PNG) {
        image.width = picture.width;
        image.height = picture.height;
        // A file conversion writes the stream from the compressor's blocks,
        // and gives the plane's converted rows back as it goes.
        PngPieces file;
        code = png_encode_plane_pieces_taking(&picture, &file, true);
        if (code == 0) code = png_commit_spans(file.spans.get(), file.spanCount, pngPath, &streamed);
        written = file.length;
    } else if (code == 0 && !info) {
        image.width = picture.width;
        image.height = picture.height;
        // Modus 2 builds the stream behind room for the record's fixed
        // fields, so that the record is the stream's own block.
        if (buffer_reserve(&png, kPngRecordRoom)) png.length = kPngRecordRoom;
        code = png_encode_plane_taking(&picture, &png);
        if (code == 0 && png.failed) code = IFSDECODE_ERR_MEMORY;
    }

    if (info) append_report_epilogue(&report, code, kind, image.width, image.height, &stats);

    ifsdecode_result *record = nullptr;
    if (info) {
        if (!report.failed) {
            record = new_record_with_payload(code, modus, report.data, report.length);
            if (record) record->text = reinterpret_cast<char *>(record->data);
        }
        if (!record) record = new_record(IFSDECODE_ERR_MEMORY, modus);
        if (record) {
            record->width = image.width;
            record->height = image.height;
        }
    } else if (code == 0 && modus == IFSDECODE_MODUS_PNG_BYTES) {
        record = png_record_taking(&png, modus, image.width, image.height);
    } else {
        record = new_record(code, modus);
        if (record && code == 0) {
            record->width = image.width;
            record->height = image.height;
            // A device or pipe cannot be measured afterwards: the record says
            // how many PNG bytes went into it.
            if (streamed) record->size = written;
        }
    }

    buffer_release(&report);
    buffer_release(&png);
    return record;
}
