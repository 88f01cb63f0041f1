// libFuzzer target: runs ifsdecode_process on the input bytes (written to a
// temporary .fif file) in the modus given by FUZZ_MODUS, and checks that the
// result record is well formed. A modus 2 payload must be a PNG stream whose
// image data inflates to height x (1 + 3 x width) bytes.
//
// The input lands in a folder of its own that also holds a template file
// "stone.ftt" (64 x 32 pixels, identity 0x12345678, the fixture writers'
// default reference), so region files that use template classes decode too.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "ifsdecode.h"

#ifndef FUZZ_MODUS
#define FUZZ_MODUS 2
#endif

namespace {

void check_png(const ifsdecode_result *r) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (r->size < 8 + 25 + 12 || memcmp(r->data, signature, 8) != 0) fail("PNG signature");
    if (r->data[r->size] != 0) fail("PNG terminator");
    if (r->text != nullptr) fail("text in modus 2");
    std::vector<uint8_t> zdata;
    uint64_t pos = 8;
    uint32_t width = 0, height = 0;
    bool ended = false;
    while (pos + 12 <= r->size) {
        uint32_t length = be32(r->data + pos);
        if (pos + 12 + length > r->size) fail("chunk length");
        const uint8_t *type = r->data + pos + 4;
        const uint8_t *body = type + 4;
        if (crc32(crc32(0, nullptr, 0), type, length + 4) != be32(body + length)) fail("chunk CRC");
        if (memcmp(type, "IHDR", 4) == 0) {
            width = be32(body);
            height = be32(body + 4);
        } else if (memcmp(type, "IDAT", 4) == 0) {
            zdata.insert(zdata.end(), body, body + length);
        } else if (memcmp(type, "IEND", 4) == 0) {
            ended = true;
        }
        pos += 12 + length;
    }
    if (!ended || pos != r->size) fail("chunk structure");
    if (int64_t(width) != r->width || int64_t(height) != r->height || width == 0 || height == 0) fail("size");
    uLongf expected = uLongf(height) * (1 + 3 * uLongf(width));
    std::vector<uint8_t> raw(expected + 1);
    uLongf got = raw.size();
    if (uncompress(raw.data(), &got, zdata.data(), zdata.size()) != Z_OK || got != expected) fail("inflate");
}

void write_template(const std::string &path) {
    const std::vector<uint8_t> file = default_template_file();
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return;
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);
}

std::string gFolder;

void remove_folder() {
    unlink((gFolder + "/stone.ftt").c_str());
    unlink((gFolder + "/input.fif").c_str());
    rmdir(gFolder.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Memory-backed when the system has /dev/shm; the input is rewritten for every run.
    gFolder = "/dev/shm/ifsdecode-fuzz-" + std::to_string(getpid());
    if (mkdir(gFolder.c_str(), 0700) != 0) {
        gFolder = "/tmp/ifsdecode-fuzz-" + std::to_string(getpid());
        mkdir(gFolder.c_str(), 0700);
    }
    write_template(gFolder + "/stone.ftt");
    atexit(remove_folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string path = gFolder + "/input.fif";
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (size) fwrite(data, 1, size, f);
    fclose(f);
    ifsdecode_result *r = ifsdecode_process(path.c_str(), nullptr, FUZZ_MODUS);
    if (!r) fail("null record");
    if (r->modus != FUZZ_MODUS) fail("modus");
    if (r->code > 0 || r->code < -10) fail("code range");
    if (FUZZ_MODUS == 3) {
        if (!r->text || r->data != reinterpret_cast<uint8_t *>(r->text)) fail("report pointers");
        if (strlen(r->text) != r->size) fail("report length");
        if (r->code != 0 && (r->width != 0 || r->height != 0)) fail("size on failure");
        // The report closes with the status line of the record's own code.
        const std::string text(r->text);
        const size_t lineStart = text.rfind('\n', text.size() >= 2 ? text.size() - 2 : 0);
        const std::string last = text.substr(lineStart == std::string::npos ? 0 : lineStart + 1);
        const std::string expected =
            r->code == 0 ? "Status: OK\n" : "Status: error " + std::to_string(r->code) + " (";
        if (text.empty() || text.back() != '\n' || last.compare(0, expected.size(), expected) != 0)
            fail("status line");
    } else if (r->code == 0) {
        check_png(r);
    } else if (r->data || r->size || r->width || r->height) {
        fail("payload on failure");
    }
    free(r);
    return 0;
}
