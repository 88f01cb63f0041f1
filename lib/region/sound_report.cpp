// Attached sound description for the information report.
//
// describe_attached_sound walks the chunks of a RIFF/WAVE file as far as
// they lie inside the given bytes, takes channels, sample rate, byte rate and
// bits per sample from the last complete "fmt " chunk and the data size from
// the last "data" chunk header, and prints them with the duration rounded to
// hundredths of a second. It never fails; a chunk that runs past the end ends
// the walk after its header has been looked at.
#include <cstring>

#include "fields.h"
#include "region/sound_report.h"

namespace {

bool has_id(const uint8_t *bytes, uint64_t count, uint64_t offset, const char *id) {
    return fits(count, offset, 4) && memcmp(bytes + offset, id, 4) == 0;
}

}  // namespace

void describe_attached_sound(GrowBuffer *report, const uint8_t *bytes, uint64_t count) {
    if (count < 12 || !has_id(bytes, count, 0, "RIFF") || !has_id(bytes, count, 8, "WAVE")) {
        buffer_format(report, "Sound: no valid RIFF/WAVE data\n");
        return;
    }
    int ok = 1;
    uint32_t channels = 0, sampleRate = 0, byteRate = 0, bitsPerSample = 0, dataSize = 0;
    uint64_t offset = 12;
    while (fits(count, offset, 8)) {
        const uint32_t size = read_u32le(bytes, count, offset + 4, &ok);
        if (has_id(bytes, count, offset, "fmt ") && size >= 16 && fits(count, offset, 24)) {
            channels = read_u16le(bytes, count, offset + 10, &ok);
            sampleRate = read_u32le(bytes, count, offset + 12, &ok);
            byteRate = read_u32le(bytes, count, offset + 16, &ok);
            bitsPerSample = read_u16le(bytes, count, offset + 22, &ok);
        } else if (has_id(bytes, count, offset, "data")) {
            dataSize = size;
        }
        if (size > count - 8 - offset) break;
        offset += uint64_t(size) + (size & 1) + 8;
    }

    buffer_format(report, "Sound format: PCM RIFF/WAVE, %lu bytes\n", count);
    buffer_format(report, "Sound channels: %u\n", channels);
    buffer_format(report, "Sound sample rate: %lu Hz\n", sampleRate);
    buffer_format(report, "Sound bits per sample: %u\n", bitsPerSample);
    buffer_format(report, "Sound data: %lu bytes\n", dataSize);
    if (byteRate == 0) return;

    // Hundredths rounded half up; a rounding that reaches 100 carries into
    // the seconds.
    uint64_t seconds = dataSize / byteRate;
    const uint64_t rest = dataSize % byteRate;
    uint64_t hundredths = (200 * rest + byteRate) / (2 * uint64_t(byteRate));
    if (hundredths >= 100) {
        seconds += 1;
        hundredths -= 100;
    }
    buffer_format(report, "Sound duration: ");
    buffer_format(report, "%lu", seconds);
    buffer_format(report, ".");
    buffer_append_integer(report, uint32_t(hundredths), 0, 10, 0, 2, 1);
    buffer_format(report, " s\n");
}
