// Attached sound description for the information report.
//
// read_sound_fields walks the chunks of a RIFF/WAVE file as far as they lie
// inside the given bytes, takes channels, sample rate, byte rate and bits per
// sample from the last complete "fmt " chunk and the data size from the last
// "data" chunk header. describe_attached_sound prints them with the duration
// rounded to hundredths of a second. Neither fails; a chunk that runs past
// the end ends the walk after its header has been looked at.
#include "fields.h"
#include "region/region_header.h"
#include "region/sound_report.h"

SoundFields read_sound_fields(const uint8_t *bytes, uint64_t count) {
    SoundFields s = {};
    s.size = count;
    FieldReader in = field_reader(bytes, count);
    if (count < kWaveFirstChunk || !in.equals(0, "RIFF", 4) || !in.equals(kWaveForm, "WAVE", 4)) return s;
    s.riffWave = true;
    uint64_t offset = kWaveFirstChunk;
    while (in.has(offset, kChunkBody)) {
        const uint32_t size = in.u32(offset + kChunkSize);
        const uint64_t body = offset + kChunkBody;
        if (in.equals(offset, "fmt ", 4) && size >= kFmtMinimumSize && in.has(body, kFmtMinimumSize)) {
            s.channels = in.u16(body + kFmtChannels);
            s.sampleRate = in.u32(body + kFmtSampleRate);
            s.byteRate = in.u32(body + kFmtByteRate);
            s.bitsPerSample = in.u16(body + kFmtBitsPerSample);
        } else if (in.equals(offset, "data", 4)) {
            s.dataSize = size;
        }
        if (size > count - kChunkBody - offset) break;
        offset += uint64_t(size) + (size & 1) + kChunkBody;
    }
    return s;
}

void describe_attached_sound(GrowBuffer *report, const uint8_t *bytes, uint64_t count) {
    const SoundFields s = read_sound_fields(bytes, count);
    if (!s.riffWave) {
        buffer_format(report, "Sound: no valid RIFF/WAVE data\n");
        return;
    }
    buffer_format(report, "Sound format: PCM RIFF/WAVE, %lu bytes\n", s.size);
    buffer_format(report, "Sound channels: %u\n", s.channels);
    buffer_format(report, "Sound sample rate: %lu Hz\n", s.sampleRate);
    buffer_format(report, "Sound bits per sample: %u\n", s.bitsPerSample);
    buffer_format(report, "Sound data: %lu bytes\n", s.dataSize);
    if (s.byteRate == 0) return;
    buffer_format(report, "Sound duration: ");
    buffer_append_seconds(report, s.dataSize, s.byteRate);
    buffer_format(report, " s\n");
}
