// Region profile quantizer tables.
//
// build_quantizer_table turns one quantizer (kind k = contrast in eighths,
// index bits, step, base) into 2^bits brightness offsets: 8x/k rounded half
// up, at least -2048, biased by 2048, where x runs from base - 2048 in steps of
// `step`. With `scaled` (transform minor version 1) step and base count eight
// times as much. Fails as soon as an entry exceeds 8191, the largest offset
// the engine accepts; the table is then of no use.
//
// build_region_quant_params builds the file's one or two tables and fills the
// QuantParams block both transform readers take. Fails when a table fails.
#include "region/quant_tables.h"

namespace {

// 8x/kind rounded to nearest, halves upward, floored at -2048.
int32_t scaled_brightness(uint32_t kind, int32_t x) {
    switch (kind) {
    case 8: return x > -2048 ? x : -2048;
    case 4: return 2 * x > -2048 ? 2 * x : -2048;
    default: {
        // kind 5, 6, 7: 8x/k = 16x/(2k); the floor keeps the result at -2048.
        const int32_t divisor = int32_t(2 * kind);
        const int32_t floor = -2048 * divisor;
        const int32_t rounding = x >= 0 ? int32_t(kind) : 1 - int32_t(kind);
        const int32_t sixteen = 16 * x > floor ? 16 * x : floor;
        return (sixteen + rounding) / divisor;
    }
    }
}

}  // namespace

bool build_quantizer_table(bool scaled, uint32_t kind, uint32_t bits, uint32_t step, int32_t base, int16_t *table) {
    if (kind < 4 || kind > 8 || bits < 1 || bits > 12) return false;
    const int32_t stepUsed = scaled ? 8 * int32_t(step) : int32_t(step);
    const int32_t baseUsed = scaled ? 8 * base : base;
    const int32_t first = baseUsed - 2048;
    const int32_t entries = 1 << bits;
    for (int32_t i = 0; i < entries; ++i) {
        int32_t entry = scaled_brightness(kind, first + i * stepUsed) + 2048;
        if (entry > 8191) return false;
        table[i] = int16_t(entry);
    }
    return true;
}

bool build_region_quant_params(const RegionLayout *layout, int16_t tables[2][kMaxQuantizerEntries],
                               QuantParams *quant) {
    const bool scaled = layout->minorVersion == 1;
    const uint32_t count = layout->quantizerCount;
    if (count < 1 || count > 2) return false;
    for (uint32_t j = 0; j < count; ++j) {
        const QuantizerSpec &q = layout->quantizers[j];
        if (!build_quantizer_table(scaled, q.kind, q.bits, q.step, q.base, tables[j])) return false;
    }
    *quant = QuantParams{};
    quant->indexMode = scaled ? 1 : 2;
    quant->selectorMode = count;
    for (uint32_t j = 0; j < count; ++j) {
        quant->indexBits[j] = int32_t(layout->quantizers[j].bits);
        quant->contrastBySelector[j] = int32_t(layout->quantizers[j].kind);
    }
    quant->tables[0] = tables[0];
    quant->tables[1] = tables[count - 1];
    const bool hasTemplate = layout->templateRefCount != 0;
    quant->templateGridColumns = hasTemplate ? layout->firstTemplate.width : 1;
    quant->templateGridRows = hasTemplate ? layout->firstTemplate.height : 1;
    quant->templateStep = 1;
    quant->templateIndexBits = int32_t(layout->fttOffsetBits);
    quant->templateOffsetStep = int32_t(layout->fttOffsetStep);
    quant->templateOffsetBase = layout->fttOffsetBase;
    return true;
}
