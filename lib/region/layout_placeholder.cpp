// Placeholder until the region layout check and quantizer tables land.
#include "region/quant_tables.h"
#include "region/region_layout.h"

int check_region_layout(const uint8_t *, uint64_t, RegionLayout *) { return -6; }
bool build_quantizer_table(bool, uint32_t, uint32_t, uint32_t, int32_t, int16_t *) { return false; }
bool build_region_quant_params(const RegionLayout *, int16_t[2][kMaxQuantizerEntries], QuantParams *) {
    return false;
}
