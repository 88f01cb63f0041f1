#include "region/attached_sound.h"

#include "fields.h"
#include "heap.h"
#include "ifsdecode.h"
#include "region/region_header.h"
#include "region/region_layout.h"

int find_attached_sound(const uint8_t *data, uint64_t size, uint64_t *offset, uint64_t *length) {
    *offset = 0;
    *length = 0;
    // The layout holds room for every region rectangle: too large for the stack.
    HeapRecord<RegionLayout> layout = heap_record_zeroed<RegionLayout>();
    if (!layout) return IFSDECODE_ERR_MEMORY;
    const int code = check_region_layout(data, size, layout.get());
    if (code != 0) return code;
    FieldReader in = field_reader(data, size);
    const uint64_t soundSize = in.u32(kRhSecondarySize);
    if (!in.ok || layout->generation < 3 || soundSize == 0) return IFSDECODE_ERR_ABSENT;
    // The check has made sure that the file ends exactly after the sound.
    *offset = layout->payloadOffset + layout->payloadSize + kAtSound;
    *length = soundSize;
    return 0;
}
