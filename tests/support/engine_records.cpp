// Random transform records for the engine tests, each generator drawing the
// cases one stage treats apart.
#include "support/engine_records.h"

namespace {

// A domain column (or row) for block position `own` in a plane of `size`
// pixels, drawn from the cases the refinement treats differently: wholly
// inside, touching or crossing either border, far outside, and overlapping
// the block's own pixels.
int32_t refinement_domain(int32_t own, int32_t size, uint32_t kind, std::mt19937 &rng) {
    switch (kind) {
    case 0: return size >= 8 ? int32_t(rng() % uint32_t(size - 7)) : 0;  // inside when the plane allows
    case 1: return int32_t(rng() % 9) - 8;                                // across or on the first border
    case 2: return size - 8 + int32_t(rng() % 9);                         // across or on the last border
    case 3: return own - 8 + int32_t(rng() % 13);                         // overlapping the block itself
    case 4: return int32_t(rng() % 2) ? -1000 - int32_t(rng() % 50) : size + 1000;
    default: return int32_t(rng() % uint32_t(size + 1));
    }
}

}  // namespace

std::vector<TransformRecord> random_refinement_records(int32_t W, int32_t R, std::mt19937 &rng) {
    std::vector<TransformRecord> records(size_t((W / 4) * (R / 4)));
    for (TransformRecord &r : records) {
        r = TransformRecord{};
        r.domainX = int32_t(rng() % uint32_t(W + 16)) - 8;
        r.domainY = int32_t(rng() % uint32_t(R + 16)) - 8;
        r.offset = int16_t(rng() % 5000);
        r.contrast = uint8_t(rng() % 10);
        r.symmetry = uint8_t(rng() % 8);
        r.fromTemplate = rng() % 10 == 0;
    }
    return records;
}

std::vector<TransformRecord> varied_refinement_records(int32_t W, int32_t R, std::mt19937 &rng) {
    std::vector<TransformRecord> records(size_t((W / 4) * (R / 4)));
    for (size_t i = 0; i < records.size(); ++i) {
        TransformRecord &r = records[i];
        r = TransformRecord{};
        // A quarter of the domains overlap their own block (or just miss it)
        // in both directions; the others pick each direction's case apart.
        const bool nearOwn = rng() % 4 == 0;
        r.domainX = refinement_domain(int32_t(i % size_t(W / 4)) * 4, W, nearOwn ? 3 : rng() % 6, rng);
        r.domainY = refinement_domain(int32_t(i / size_t(W / 4)) * 4, R, nearOwn ? 3 : rng() % 6, rng);
        // Mostly contrasts near one with little brightness, which settle
        // slowly enough that the last pass still moves values (so the visiting
        // order shows in the result); some anywhere in range, and the extreme
        // offsets whose products need 64 bits.
        switch (rng() % 8) {
        case 0: case 1: case 2: case 3:
            r.offset = int16_t(2048 + int32_t(rng() % 33) - 16);
            r.contrast = uint8_t(7 + rng() % 3);
            break;
        case 4: case 5:
            r.offset = int16_t(2048 + int32_t(rng() % 1201) - 600);
            r.contrast = uint8_t(rng() % 256);
            break;
        case 6:
            r.offset = int16_t(int32_t(rng() % 65536) - 32768);
            r.contrast = uint8_t(rng() % 256);
            break;
        default:
            r.offset = int16_t(rng() % 2 ? -32768 + int32_t(rng() % 2000) : 32767 - int32_t(rng() % 2000));
            r.contrast = uint8_t(255 - rng() % 16);
            break;
        }
        r.symmetry = uint8_t(rng() % 8);
        r.fromTemplate = rng() % 10 == 0;
    }
    return records;
}

std::vector<TransformRecord> random_stage_records(int32_t W, int32_t R, std::mt19937 &rng, bool templates) {
    std::vector<TransformRecord> records(size_t((W / 4) * (R / 4)));
    for (TransformRecord &r : records) {
        r = TransformRecord{};
        r.domainX = int32_t(rng() % uint32_t(W + 24)) - 12;
        r.domainY = int32_t(rng() % uint32_t(R + 24)) - 12;
        r.offset = int16_t(int(rng() % 4800) - 200);
        r.contrast = uint8_t(rng() % 10);
        r.symmetry = uint8_t(rng() % 8);
        const int kind = int(rng() % 8);
        r.classLabel = uint8_t(kind < 3 ? kind : (kind == 7 && templates ? 4 + rng() % 3 : rng() % 3));
        r.fromTemplate = r.classLabel >= 4;
        if (r.fromTemplate) {
            r.templateOffset = int16_t(int(rng() % 700) - 350);
            r.offset = 0;
            r.contrast = 6;
        }
        r.present = 1;
    }
    return records;
}

std::vector<TransformRecord> near_stage_records(int32_t W, int32_t R, int32_t reach, bool drift, std::mt19937 &rng) {
    std::vector<TransformRecord> records(size_t((W / 4) * (R / 4)));
    for (size_t i = 0; i < records.size(); ++i) {
        TransformRecord &r = records[i];
        r = TransformRecord{};
        const int32_t x = int32_t(i % size_t(W / 4)) * 4, y = int32_t(i / size_t(W / 4)) * 4;
        if (drift) {
            r.domainX = x - int32_t(rng() % 3);
            r.domainY = y - 4 - int32_t(rng() % 3);
        } else {
            r.domainX = x - 2 + int32_t(rng() % uint32_t(2 * reach + 1)) - reach;
            r.domainY = y - 2 + int32_t(rng() % uint32_t(2 * reach + 1)) - reach;
        }
        r.offset = int16_t(2048 + int32_t(rng() % 401) - 200);
        r.contrast = uint8_t(3 + rng() % 7);
        r.symmetry = uint8_t(drift ? 0 : rng() % 8);
        r.classLabel = uint8_t(rng() % 3);
        r.fromTemplate = rng() % 12 == 0;
        if (r.fromTemplate) {
            r.classLabel = uint8_t(4 + rng() % 3);
            r.templateOffset = int16_t(int(rng() % 200) - 100);
            r.offset = 0;
            r.contrast = 6;
        }
        r.present = 1;
    }
    return records;
}

// Domain coordinates (full-plane pixels) for the cases the attractor treats
// apart: the half-resolution domain wholly inside, touching or crossing
// either border, far outside, and over the block itself.
int32_t attractor_domain(int32_t own, int32_t size, uint32_t kind, std::mt19937 &rng) {
    switch (kind) {
    case 0: return size >= 8 ? int32_t(rng() % uint32_t(size - 7)) : 0;
    case 1: return int32_t(rng() % 12) - 10;
    case 2: return size - 10 + int32_t(rng() % 12);
    case 3: return own - 8 + int32_t(rng() % 13);
    default: return int32_t(rng() % 2) ? -999 : size + 999;
    }
}
