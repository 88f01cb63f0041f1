// Region profile quantizer tables and the QuantParams block built from them.
#ifndef IFSDECODE_QUANT_TABLES_H
#define IFSDECODE_QUANT_TABLES_H

#include <cstdint>

#include "engine/transform.h"
#include "region/region_layout.h"

constexpr int kMaxQuantizerEntries = 4096;

// Fills 2^bits entries; false when an entry falls outside 0..8191.
bool build_quantizer_table(bool scaled, uint32_t kind, uint32_t bits, uint32_t step, int32_t base, int16_t *table);

// Builds both tables (tables[j] has room for kMaxQuantizerEntries entries) and
// fills quant from the layout. Returns false when a table cannot be built.
bool build_region_quant_params(const RegionLayout *layout, int16_t tables[2][kMaxQuantizerEntries],
                               QuantParams *quant);

#endif
