#include "support/region_writer.h"

#include <cstring>

namespace {

const char kDescriptor[] = "Image Carousel image/sound file";

void put_bytes(Bytes &out, const Bytes &bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

Bytes directory_bytes(const RegionFileSpec &spec, RegionFileOffsets *at, uint64_t start) {
    Bytes out;
    put_u32le(out, spec.budget);
    put_u32le(out, spec.layoutCode);
    put_u8(out, spec.reserved);
    uint32_t count = spec.regionCount.value_or(static_cast<uint32_t>(spec.regions.size()));
    if (spec.countEscape) {
        put_u32le(out, count);
        put_u8(out, 0);
    } else {
        put_u32le(out, spec.workspaceLimit);
        put_u8(out, count);
    }
    at->rectangles = start + out.size();
    for (const RegionRectSpec &rect : spec.regions) {
        put_u16le(out, rect.x);
        put_u16le(out, rect.y);
        put_u16le(out, rect.width);
        put_u16le(out, rect.height);
    }
    at->referenceCount = start + out.size();
    put_u8(out, spec.referenceCount.value_or(static_cast<uint32_t>(spec.references.size())));
    for (const TemplateRefSpec &ref : spec.references) {
        put_u16le(out, ref.width);
        put_u16le(out, ref.height);
        put_u32le(out, ref.identity);
        put_u8(out, ref.nameLength.value_or(static_cast<uint32_t>(ref.name.size())));
        put_bytes(out, ref.name);
    }
    put_bytes(out, spec.directoryTrailer);
    return out;
}

Bytes transform_header_bytes(const RegionFileSpec &spec, RegionFileOffsets *at, uint64_t start) {
    Bytes out;
    put_u16le(out, spec.rangeBlockSize);
    put_u16le(out, spec.domainSampleSize);
    put_u16le(out, spec.domainGridStep);
    put_u8(out, spec.symmetryBits);
    at->quantizers = start + out.size();
    uint32_t count = spec.quantizerCount.value_or(static_cast<uint32_t>(spec.quantizers.size()));
    if (spec.minorVersion == 1) {
        QuantizerEntrySpec shared = spec.quantizers.empty() ? QuantizerEntrySpec{} : spec.quantizers[0];
        put_u8(out, shared.bits);
        put_u8(out, shared.step);
        put_u16le(out, static_cast<uint32_t>(shared.base));
        put_u16le(out, count);
        for (const QuantizerEntrySpec &q : spec.quantizers) put_u16le(out, q.kind);
    } else {
        put_u16le(out, count);
        for (const QuantizerEntrySpec &q : spec.quantizers) {
            put_u16le(out, q.kind);
            put_u8(out, q.bits);
            put_u8(out, q.step);
            put_u16le(out, static_cast<uint32_t>(q.base));
        }
    }
    at->externalBlock = start + out.size();
    put_u16le(out, spec.externalKind);
    put_u16le(out, spec.externalTuning);
    put_u16le(out, spec.externalReserved);
    put_u16le(out, spec.fttDomainStep);
    put_u8(out, spec.fttSymmetryBits);
    put_u8(out, spec.fttOffsetBits);
    put_u8(out, spec.fttOffsetStep);
    put_u16le(out, static_cast<uint32_t>(spec.fttOffsetBase));
    at->tail = start + out.size();
    Bytes statistics = spec.statistics;
    statistics.resize(5, 0);
    if (spec.minorVersion == 3) {
        put_u8(out, spec.sideDeltaCount.value_or(static_cast<uint32_t>(spec.sideDeltas.size())));
        for (int32_t delta : spec.sideDeltas) put_u8(out, static_cast<uint32_t>(delta));
        out.insert(out.end(), statistics.begin(), statistics.begin() + 4);
    } else if (spec.quantizers.size() == 2) {
        out.insert(out.end(), statistics.begin(), statistics.begin() + 5);
    }
    put_bytes(out, spec.headerTrailer);
    return out;
}

Bytes payload_bytes(const RegionFileSpec &spec) {
    if (spec.rawPayload) return *spec.rawPayload;
    Bytes out;
    if (spec.streams.empty()) {
        for (size_t i = 0; i < spec.regions.size(); ++i) {
            put_u32le(out, 4);
            put_u32le(out, 0);
        }
        return out;
    }
    for (const Bytes &stream : spec.streams) {
        put_u32le(out, static_cast<uint32_t>(stream.size()));
        put_bytes(out, stream);
    }
    return out;
}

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

Bytes write_region_file(const RegionFileSpec &spec, RegionFileOffsets *offsets) {
    RegionFileOffsets at = {};
    const uint64_t e = spec.extension.size();
    at.extension = 46;
    at.directorySize = 46 + e;
    at.directory = 48 + e;
    Bytes directory = directory_bytes(spec, &at, at.directory);
    uint32_t d = spec.directorySize.value_or(static_cast<uint32_t>(directory.size()));
    at.transformHeader = at.directory + directory.size();
    Bytes transform = transform_header_bytes(spec, &at, at.transformHeader);
    at.mainHeaderEnd = at.transformHeader + transform.size();
    Bytes payload = payload_bytes(spec);
    at.payload = at.mainHeaderEnd + spec.auxiliary.size();
    at.secondary = at.payload + payload.size();

    Bytes secondary;
    uint32_t s = 0;
    if (spec.secondary == SecondaryKind::stamp) {
        secondary = spec.stamp;
        s = static_cast<uint32_t>(secondary.size());
    } else if (spec.secondary == SecondaryKind::sound) {
        secondary = attachment_bytes(spec.attachment);
        s = static_cast<uint32_t>(secondary.size() - 106);
        at.sound = at.secondary + 106;
    }

    Bytes out;
    put_text(out, std::string("FTC", 3));
    put_u8(out, 0);
    put_u8(out, spec.generation);
    put_u8(out, spec.family);
    put_u16le(out, spec.colourCode);
    Bytes info = spec.encoderInfo;
    info.resize(4, 0);
    put_bytes(out, info);
    put_u16le(out, spec.depth.value_or(spec.colourCode == 0x0101 ? 8 : 24));
    put_u16le(out, spec.entropyProfile);
    put_u16le(out, spec.mainHeaderSize.value_or(static_cast<uint32_t>(at.mainHeaderEnd)));
    put_u16le(out, spec.auxiliarySize.value_or(static_cast<uint32_t>(spec.auxiliary.size())));
    put_u32le(out, spec.payloadSize.value_or(static_cast<uint32_t>(payload.size())));
    put_u32le(out, spec.secondarySize.value_or(s));
    put_u8(out, spec.majorVersion);
    put_u8(out, spec.minorVersion);
    put_u16le(out, spec.transformHeaderLength.value_or(d + 20));
    put_u16le(out, spec.originX);
    put_u16le(out, spec.originY);
    put_u16le(out, spec.width);
    put_u16le(out, spec.height);
    put_u16le(out, spec.storedWidth.value_or(spec.width));
    put_u16le(out, spec.storedHeight.value_or(spec.height));
    put_u16le(out, spec.extensionLength.value_or(static_cast<uint32_t>(e)));
    put_bytes(out, spec.extension);
    put_u16le(out, d);
    put_bytes(out, directory);
    put_bytes(out, transform);
    put_bytes(out, spec.auxiliary);
    put_bytes(out, payload);
    put_bytes(out, secondary);
    put_bytes(out, spec.fileTrailer);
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
    return make_riff({RiffChunk{"fmt ", make_fmt_data(wave.channels, wave.sampleRate, wave.bitsPerSample), {}, true},
                      RiffChunk{"data", Bytes(wave.dataBytes, 0x80), {}, true}});
}
