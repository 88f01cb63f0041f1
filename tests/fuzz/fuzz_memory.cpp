// libFuzzer target over the embedder functions, straight from memory (no
// files): decodes the input to pixels with the template handed over by a
// callback (the fixture writers' default "stone.ftt", 64 x 32 pixels,
// identity 0x12345678), then asks for its PNG bytes and its attached sound,
// and checks that the records agree: the same code, pixels of width x height
// x 3 bytes, a PNG whose image data inflates and unfilters to exactly those
// pixels, a sound that is a RIFF/WAVE block inside the input, and an
// information document that parses as JSON and reports the same code and
// picture size as the decode.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "ifsdecode.h"

namespace {

struct TemplateCalls {
    const std::vector<uint8_t> *file;
    int calls;
};

int32_t serve_template(void *user, const char *, const uint8_t **data, uint64_t *size) {
    auto *calls = static_cast<TemplateCalls *>(user);
    if (++calls->calls > 1) fail("template asked for twice");
    *data = calls->file->data();
    *size = calls->file->size();
    return 1;
}

int paeth(int a, int b, int c) {
    const int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

// Undoes the PNG row filters in place; false for an unknown filter type.
bool unfilter(std::vector<uint8_t> &raw, uint32_t rows, uint32_t rowBytes, std::vector<uint8_t> *pixels) {
    pixels->assign(size_t(rows) * rowBytes, 0);
    for (uint32_t y = 0; y < rows; ++y) {
        const uint8_t type = raw[size_t(y) * (rowBytes + 1)];
        const uint8_t *in = raw.data() + size_t(y) * (rowBytes + 1) + 1;
        uint8_t *out = pixels->data() + size_t(y) * rowBytes;
        const uint8_t *up = y ? out - rowBytes : nullptr;
        for (uint32_t i = 0; i < rowBytes; ++i) {
            const int a = i >= 3 ? out[i - 3] : 0, b = up ? up[i] : 0, c = (up && i >= 3) ? up[i - 3] : 0;
            int predicted;
            switch (type) {
            case 0: predicted = 0; break;
            case 1: predicted = a; break;
            case 2: predicted = b; break;
            case 3: predicted = (a + b) / 2; break;
            case 4: predicted = paeth(a, b, c); break;
            default: return false;
            }
            out[i] = uint8_t(in[i] + predicted);
        }
    }
    return true;
}

// The PNG's image data must inflate and unfilter to exactly the pixels.
void check_png(const ifsdecode_result *r, const ifsdecode_image *image) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (r->size < 8 + 25 + 12 || memcmp(r->data, signature, 8) != 0) fail("PNG signature");
    if (r->width != image->width || r->height != image->height) fail("PNG size");
    std::vector<uint8_t> zdata;
    for (uint64_t pos = 8; pos + 12 <= r->size;) {
        const uint32_t length = be32(r->data + pos);
        if (pos + 12 + length > r->size) fail("chunk length");
        const uint8_t *body = r->data + pos + 8;
        if (memcmp(r->data + pos + 4, "IDAT", 4) == 0) zdata.insert(zdata.end(), body, body + length);
        pos += 12 + length;
    }
    const uLongf expected = uLongf(image->height) * (1 + uLongf(image->stride));
    std::vector<uint8_t> raw(expected + 1);
    uLongf got = raw.size();
    if (uncompress(raw.data(), &got, zdata.data(), zdata.size()) != Z_OK || got != expected) fail("inflate");
    std::vector<uint8_t> pixels;
    if (!unfilter(raw, uint32_t(image->height), uint32_t(image->stride), &pixels)) fail("filter type");
    if (memcmp(pixels.data(), image->pixels, pixels.size()) != 0) fail("PNG pixels differ from the image");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::vector<uint8_t> ftt = default_template_file();
    TemplateCalls calls = {&ftt, 0};
    ifsdecode_options options;
    ifsdecode_options_init(&options);
    options.templateMode = IFSDECODE_TEMPLATES_CALLBACK;
    options.templateCallback = serve_template;
    options.templateUser = &calls;

    ifsdecode_image *image = ifsdecode_decode_memory(data, size, &options);
    if (!image) fail("null image");
    if (image->code > 0 || image->code < -10) fail("image code range");
    if (image->code == 0) {
        if (image->width <= 0 || image->height <= 0 || image->stride != image->width * 3 || !image->pixels ||
            image->size != uint64_t(image->stride) * uint64_t(image->height))
            fail("image fields");
    } else if (image->pixels || image->width || image->height || image->stride || image->size) {
        fail("image on failure");
    }

    calls.calls = 0;
    ifsdecode_result *info = ifsdecode_info_memory(data, size, &options);
    if (!info) fail("null information record");
    if (info->code != 0 || !info->text || info->text != reinterpret_cast<char *>(info->data) ||
        strlen(info->text) != info->size)
        fail("information record");
    const nlohmann::json doc = nlohmann::json::parse(info->text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) fail("information document is not JSON");
    if (doc["code"] != image->code || doc["decodable"] != (image->code == 0)) fail("document code differs");
    if (image->code == 0 && (doc["width"] != image->width || doc["height"] != image->height))
        fail("document size differs from the image");
    free(info);

    calls.calls = 0;
    ifsdecode_result *png = ifsdecode_png_memory(data, size, &options);
    if (!png) fail("null PNG record");
    if (png->code != image->code) fail("PNG code differs from the image code");
    if (png->code == 0) check_png(png, image);
    else if (png->data || png->size) fail("PNG payload on failure");
    free(png);
    free(image);

    ifsdecode_result *sound = ifsdecode_sound_memory(data, size, nullptr);
    if (!sound) fail("null sound record");
    if (sound->code == 0) {
        if (sound->size < 12 || sound->size > size || memcmp(sound->data, "RIFF", 4) != 0 ||
            memcmp(sound->data + 8, "WAVE", 4) != 0 || sound->data[sound->size] != 0)
            fail("sound bytes");
    } else if (sound->data || sound->size || (sound->code != -13 && (sound->code > -4 || sound->code < -9))) {
        fail("sound failure record");
    }
    free(sound);
    return 0;
}
