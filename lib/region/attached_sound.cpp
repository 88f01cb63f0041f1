#include "region/attached_sound.h"

#include <cstdlib>
#include <memory>

#include "fields.h"
#include "ifsdecode.h"
#include "region/region_layout.h"

namespace {

constexpr uint64_t kSecondarySizeOffset = 24;  // u32 S in the outer header
constexpr uint64_t kAttachmentHeaderSize = 106;

struct FreeLayout {
    void operator()(RegionLayout *layout) const { free(layout); }
};

}  // namespace

int find_attached_sound(const uint8_t *data, uint64_t size, uint64_t *offset, uint64_t *length) {
    *offset = 0;
    *length = 0;
    // The layout holds room for every region rectangle: too large for the stack.
    std::unique_ptr<RegionLayout, FreeLayout> layout(static_cast<RegionLayout *>(calloc(1, sizeof(RegionLayout))));
    if (!layout) return IFSDECODE_ERR_MEMORY;
    const int code = check_region_layout(data, size, layout.get());
    if (code != 0) return code;
    int ok = 1;
    const uint64_t soundSize = read_u32le(data, size, kSecondarySizeOffset, &ok);
    if (!ok || layout->generation < 3 || soundSize == 0) return IFSDECODE_ERR_ABSENT;
    // The check has made sure that the file ends exactly after the sound.
    *offset = layout->payloadOffset + layout->payloadSize + kAttachmentHeaderSize;
    *length = soundSize;
    return 0;
}
