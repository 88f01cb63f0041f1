// Attached sound description for the information report.
//
// describe_attached_sound walks the chunks of a RIFF/WAVE file as far as
// they lie inside the given bytes, takes channels, sample rate, byte rate and
// bits per sample from the last complete "fmt " chunk and the data size from
// the last "data" chunk header, and prints them with the duration rounded to
// hundredths of a second. It never fails; a chunk that runs past the end ends
// the walk after its header has been looked at.
#include "fields.h"
#include "region/region_header.h"
#include "region/sound_report.h"

void describe_attached_sound(GrowBuffer *report, const uint8_t *bytes, uint64_t count) {
    FieldReader in = field_reader(bytes, count);
    if (count < kWaveFirstChunk || !in.equals(0, "RIFF", 4) || !in.equals(kWaveForm, "WAVE", 4)) {
        buffer_format(report, "Sound: no valid RIFF/WAVE data\n");
        return;
    }
    uint32_t channels = 0, sampleRate = 0, byteRate = 0, bitsPerSample = 0, dataSize = 0;
    uint64_t offset = kWaveFirstChunk;
    while (in.has(offset, kChunkBody)) {
        const uint32_t size = in.u32(offset + kChunkSize);
        const uint64_t body = offset + kChunkBody;
        if (in.equals(offset, "fmt ", 4) && size >= kFmtMinimumSize && in.has(body, kFmtMinimumSize)) {
            channels = in.u16(body + kFmtChannels);
            sampleRate = in.u32(body + kFmtSampleRate);
            byteRate = in.u32(body + kFmtByteRate);
            bitsPerSample = in.u16(body + kFmtBitsPerSample);
        } else if (in.equals(offset, "data", 4)) {
            dataSize = size;
        }
        if (size > count - kChunkBody - offset) break;
        offset += uint64_t(size) + (size & 1) + kChunkBody;
    }

    buffer_format(report, "Sound format: PCM RIFF/WAVE, %lu bytes\n", count);
    buffer_format(report, "Sound channels: %u\n", channels);
    buffer_format(report, "Sound sample rate: %lu Hz\n", sampleRate);
    buffer_format(report, "Sound bits per sample: %u\n", bitsPerSample);
    buffer_format(report, "Sound data: %lu bytes\n", dataSize);
    if (byteRate == 0) return;
    buffer_format(report, "Sound duration: ");
    buffer_append_seconds(report, dataSize, byteRate);
    buffer_format(report, " s\n");
}
