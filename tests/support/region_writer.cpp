/*
 * Serialises a spec into a complete file held in memory. The directory, transform header, payload
 * and secondary section are built in separate buffers first, because the outer header stored ahead
 * of them carries their sizes. The helpers also turn buffer positions into absolute file offsets,
 * so each one needs the file position at which its section will begin. Optional overrides replace
 * only the stored number, while the bytes that follow stay as the spec lists them. The RIFF
 * helpers at the end build the default sound in the same way, from the inside out.
 */
#include "support/region_writer.h"

#include <cstring>

namespace {

// 31 characters plus the terminator, so sizeof gives exactly the 32 bytes of the descriptor field.
const char kDescriptor[] = "Image Carousel image/sound file";

void put_bytes(Bytes &out, const Bytes &bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// start is the absolute position of the first directory byte. Without a trailer the size is 14 + 8
// per rectangle + 1 + 9 plus the name for each reference, so one rectangle and no reference take
// 23 bytes.
Bytes directory_bytes(const RegionFileSpec &fileSpec, RegionFileOffsets *at, uint64_t start) {
    Bytes out;
    put_u32le(out, fileSpec.budget);
    put_u32le(out, fileSpec.layoutCode);
    put_u8(out, fileSpec.reserved);
    uint32_t count = fileSpec.regionCount.value_or(static_cast<uint32_t>(fileSpec.regions.size()));
    // Both forms occupy five bytes, which keeps the rectangles 14 bytes into the directory. In the
    // escape form the count takes the place of workspaceLimit, which is then not stored at all.
    if (fileSpec.countEscape) {
        put_u32le(out, count);
        put_u8(out, 0);
    } else {
        put_u32le(out, fileSpec.workspaceLimit);
        put_u8(out, count);
    }
    at->rectangles = start + out.size();
    for (const RegionRectSpec &rect : fileSpec.regions) {
        put_u16le(out, rect.x);
        put_u16le(out, rect.y);
        put_u16le(out, rect.width);
        put_u16le(out, rect.height);
    }
    at->referenceCount = start + out.size();
    // The override changes this byte alone; the loop below still writes each reference in the
    // spec.
    put_u8(out, fileSpec.referenceCount.value_or(static_cast<uint32_t>(fileSpec.references.size())));
    for (const TemplateRefSpec &ref : fileSpec.references) {
        put_u16le(out, ref.width);
        put_u16le(out, ref.height);
        put_u32le(out, ref.identity);
        put_u8(out, ref.nameLength.value_or(static_cast<uint32_t>(ref.name.size())));
        put_bytes(out, ref.name);
    }
    put_bytes(out, fileSpec.directoryTrailer);
    return out;
}

// Writes 7 fixed bytes, the quantizer section, the 13-byte external block and a tail that depends
// on the version. The offsets are noted as the buffer grows, so moving a field across one of those
// assignments shifts what tests patch.
Bytes transform_header_bytes(const RegionFileSpec &fileSpec, RegionFileOffsets *at, uint64_t start) {
    Bytes out;
    put_u16le(out, fileSpec.rangeBlockSize);
    put_u16le(out, fileSpec.domainSampleSize);
    put_u16le(out, fileSpec.domainGridStep);
    put_u8(out, fileSpec.symmetryBits);
    at->quantizers = start + out.size();
    uint32_t count = fileSpec.quantizerCount.value_or(static_cast<uint32_t>(fileSpec.quantizers.size()));
    // Version 1 stores 6 bytes and then 2 per quantizer, the others 2 bytes and then 6 per
    // quantizer. One quantizer takes 8 bytes either way, but two take 10 against 14.
    if (fileSpec.minorVersion == 1) {
        // An empty list falls back to a default entry, since the shared fields are written even
        // when no quantizer follows.
        QuantizerEntrySpec shared = fileSpec.quantizers.empty() ? QuantizerEntrySpec{} : fileSpec.quantizers[0];
        put_u8(out, shared.bits);
        put_u8(out, shared.step);
        put_u16le(out, static_cast<uint32_t>(shared.base));
        put_u16le(out, count);
        for (const QuantizerEntrySpec &q : fileSpec.quantizers) put_u16le(out, q.kind);
    } else {
        put_u16le(out, count);
        for (const QuantizerEntrySpec &q : fileSpec.quantizers) {
            put_u16le(out, q.kind);
            put_u8(out, q.bits);
            put_u8(out, q.step);
            put_u16le(out, static_cast<uint32_t>(q.base));
        }
    }
    at->externalBlock = start + out.size();
    put_u16le(out, fileSpec.externalKind);
    put_u16le(out, fileSpec.externalTuning);
    put_u16le(out, fileSpec.externalReserved);
    put_u16le(out, fileSpec.fttDomainStep);
    put_u8(out, fileSpec.fttSymmetryBits);
    put_u8(out, fileSpec.fttOffsetBits);
    put_u8(out, fileSpec.fttOffsetStep);
    put_u16le(out, static_cast<uint32_t>(fileSpec.fttOffsetBase));
    at->tail = start + out.size();
    Bytes statistics = fileSpec.statistics;
    // Pads a short list with zeros so that the fixed ranges of 4 and 5 bytes below stay inside the
    // buffer.
    statistics.resize(5, 0);
    // The version is tested first, so version 3 gets its own tail even with two quantizers. The
    // other test looks at the entries written, so overriding quantizerCount does not alter the
    // tail.
    if (fileSpec.minorVersion == 3) {
        put_u8(out, fileSpec.sideDeltaCount.value_or(static_cast<uint32_t>(fileSpec.sideDeltas.size())));
        for (int32_t delta : fileSpec.sideDeltas) put_u8(out, static_cast<uint32_t>(delta));
        out.insert(out.end(), statistics.begin(), statistics.begin() + 4);
    } else if (fileSpec.quantizers.size() == 2) {
        out.insert(out.end(), statistics.begin(), statistics.begin() + 5);
    }
    put_bytes(out, fileSpec.headerTrailer);
    return out;
}

// rawPayload wins over streams, and streams over placeholders. The number of streams is not
// matched against the regions, so a test can supply too few or too many.
Bytes payload_bytes(const RegionFileSpec &fileSpec) {
    if (fileSpec.rawPayload) return *fileSpec.rawPayload;
    Bytes out;
    if (fileSpec.streams.empty()) {
        for (size_t i = 0; i < fileSpec.regions.size(); ++i) {
            put_u32le(out, 4);
            put_u32le(out, 0);
        }
        return out;
    }
    for (const Bytes &stream : fileSpec.streams) {
        put_u32le(out, static_cast<uint32_t>(stream.size()));
        put_bytes(out, stream);
    }
    return out;
}

// The fields before the sound add up to 4 + 2 + 32 + 48 + 4 + 16 = 106 bytes. The resize calls pad
// or cut the variable ones to their widths; write_region_file relies on that total when it places
// and measures the sound.
Bytes attachment_bytes(const AttachmentSpec &a) {
    Bytes sound = a.sound.empty() ? make_wave_file(WaveSpec{}) : a.sound;
    Bytes out;
    put_u32le(out, a.count);
    put_u16le(out, a.kind);
    Bytes descriptor = a.descriptor;
    if (descriptor.empty()) descriptor.assign(kDescriptor, kDescriptor + sizeof kDescriptor);  // with its zero
    descriptor.resize(32, 0);
    put_bytes(out, descriptor);
    Bytes uninterpreted = a.uninterpreted;
    uninterpreted.resize(48, 0);
    put_bytes(out, uninterpreted);
    put_u32le(out, a.soundSize.value_or(static_cast<uint32_t>(sound.size())));
    Bytes reserved = a.reserved;
    reserved.resize(16, 0);
    put_bytes(out, reserved);
    put_bytes(out, sound);
    return out;
}

}  // namespace

Bytes write_region_file(const RegionFileSpec &fileSpec, RegionFileOffsets *offsets) {
    // Zeroed so that the sound offset reads 0 when the file has no sound.
    RegionFileOffsets at = {};
    const uint64_t e = fileSpec.extension.size();
    // The outer header fields written below, up to and including the extension length, take 46
    // bytes. The two-byte directory size follows the extension, hence 48 + e for the directory.
    at.extension = 46;
    at.directorySize = 46 + e;
    at.directory = 48 + e;
    Bytes directory = directory_bytes(fileSpec, &at, at.directory);
    // An overridden d reaches the stored directory size and the default transformHeaderLength, but
    // the offsets keep following the bytes really written.
    uint32_t d = fileSpec.directorySize.value_or(static_cast<uint32_t>(directory.size()));
    at.transformHeader = at.directory + directory.size();
    Bytes transform = transform_header_bytes(fileSpec, &at, at.transformHeader);
    // For the default spec this is 48 + 23 + 7 + 8 + 13 = 99. The payload then starts at 99 and,
    // with one 8-byte placeholder, ends at 107.
    at.mainHeaderEnd = at.transformHeader + transform.size();
    Bytes payload = payload_bytes(fileSpec);
    at.payload = at.mainHeaderEnd + fileSpec.auxiliary.size();
    at.secondary = at.payload + payload.size();

    Bytes secondary;
    uint32_t s = 0;
    if (fileSpec.secondary == SecondaryKind::stamp) {
        secondary = fileSpec.stamp;
        s = static_cast<uint32_t>(secondary.size());
    } else if (fileSpec.secondary == SecondaryKind::sound) {
        secondary = attachment_bytes(fileSpec.attachment);
        // The stored size counts the sound without its 106-byte header. The default WAVE file
        // gives 8150 - 106 = 8044. It follows the bytes present, not the soundSize override.
        s = static_cast<uint32_t>(secondary.size() - 106);
        at.sound = at.secondary + 106;
    }

    Bytes out;
    put_text(out, std::string("FTC", 3));
    put_u8(out, 0);
    put_u8(out, fileSpec.generation);
    put_u8(out, fileSpec.family);
    put_u16le(out, fileSpec.colourCode);
    Bytes info = fileSpec.encoderInfo;
    info.resize(4, 0);
    put_bytes(out, info);
    put_u16le(out, fileSpec.depth.value_or(fileSpec.colourCode == 0x0101 ? 8 : 24));
    put_u16le(out, fileSpec.entropyProfile);
    put_u16le(out, fileSpec.mainHeaderSize.value_or(static_cast<uint32_t>(at.mainHeaderEnd)));
    put_u16le(out, fileSpec.auxiliarySize.value_or(static_cast<uint32_t>(fileSpec.auxiliary.size())));
    put_u32le(out, fileSpec.payloadSize.value_or(static_cast<uint32_t>(payload.size())));
    put_u32le(out, fileSpec.secondarySize.value_or(s));
    put_u8(out, fileSpec.majorVersion);
    put_u8(out, fileSpec.minorVersion);
    put_u16le(out, fileSpec.transformHeaderLength.value_or(d + 20));
    put_u16le(out, fileSpec.originX);
    put_u16le(out, fileSpec.originY);
    put_u16le(out, fileSpec.width);
    put_u16le(out, fileSpec.height);
    put_u16le(out, fileSpec.storedWidth.value_or(fileSpec.width));
    put_u16le(out, fileSpec.storedHeight.value_or(fileSpec.height));
    put_u16le(out, fileSpec.extensionLength.value_or(static_cast<uint32_t>(e)));
    put_bytes(out, fileSpec.extension);
    put_u16le(out, d);
    put_bytes(out, directory);
    put_bytes(out, transform);
    put_bytes(out, fileSpec.auxiliary);
    put_bytes(out, payload);
    put_bytes(out, secondary);
    put_bytes(out, fileSpec.fileTrailer);
    at.end = out.size();
    if (offsets) *offsets = at;
    return out;
}

Bytes text_bytes(const std::string &text) { return Bytes(text.begin(), text.end()); }

Bytes make_palette(uint32_t count) {
    Bytes out;
    put_u16le(out, count);
    for (uint32_t i = 0; i < count; ++i) {
        put_u8(out, i);
        put_u8(out, 2 * i);
        put_u8(out, 3 * i);
    }
    return out;
}

// Sample widths are rounded up to whole bytes: two channels of 12 bits give 2 * 2 = 4 bytes per
// frame. The default byte rate uses the resulting alignment, so overriding blockAlign changes it
// too unless byteRate is also set.
Bytes make_fmt_data(uint32_t channels, uint32_t sampleRate, uint32_t bitsPerSample, uint32_t formatTag,
                    std::optional<uint32_t> blockAlign, std::optional<uint32_t> byteRate) {
    uint32_t align = blockAlign.value_or(channels * ((bitsPerSample + 7) / 8));
    Bytes out;
    put_u16le(out, formatTag);
    put_u16le(out, channels);
    put_u32le(out, sampleRate);
    put_u32le(out, byteRate.value_or(sampleRate * align));
    put_u16le(out, align);
    put_u16le(out, bitsPerSample);
    return out;
}

// A chunk's stored size leaves out its pad byte, while the RIFF size includes it along with the 4
// bytes of the form. A single chunk with 3 data bytes stores 3, fills 12 bytes of body and gives a
// RIFF size of 16.
Bytes make_riff(const std::vector<RiffChunk> &chunks, std::optional<uint32_t> riffSize, const std::string &form) {
    Bytes body;
    for (const RiffChunk &chunk : chunks) {
        put_text(body, chunk.id);
        put_u32le(body, chunk.size.value_or(static_cast<uint32_t>(chunk.data.size())));
        put_bytes(body, chunk.data);
        if (chunk.pad && chunk.data.size() % 2 != 0) put_u8(body, 0);
    }
    Bytes out;
    put_text(out, "RIFF");
    put_u32le(out, riffSize.value_or(static_cast<uint32_t>(body.size() + 4)));
    put_text(out, form);
    put_bytes(out, body);
    return out;
}

Bytes make_wave_file(const WaveSpec &wave) {
    // 0x80 is the midpoint of unsigned 8-bit PCM, so the default sound is silence.
    return make_riff({RiffChunk{"fmt ", make_fmt_data(wave.channels, wave.sampleRate, wave.bitsPerSample), {}, true},
                      RiffChunk{"data", Bytes(wave.dataBytes, 0x80), {}, true}});
}
