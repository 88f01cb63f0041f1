/*
 * Reduces the library's output for stored input files to short text lines, so that a changed byte
 * shows up as a changed line. corpus_digest_lines copies one input at a time into a temporary
 * folder next to the templates, and digest_of runs the library on that copy twice, once for PNG
 * bytes and once for the report. Sorted names and a masked folder path keep the lines equal
 * between machines and runs.
 */
#include "support/corpus_digest.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "ifsdecode.h"
#include "support/region_encoder.h"
#include "support/test_files.h"

namespace {

// The record is released with one call to free, so its data must be copied out while the handle
// lives.
struct FreeRecord {
    void operator()(ifsdecode_result *record) const { free(record); }
};

const char *const kFolders[] = {"tests/fuzz/corpus", "samples"};

std::string digest_of(const std::string &path, uint32_t modus, const std::string &folder) {
    std::unique_ptr<ifsdecode_result, FreeRecord> record(ifsdecode_process(path.c_str(), nullptr, modus));
    if (!record) return "null";
    std::string payload;
    if (record->data) payload.assign(reinterpret_cast<const char *>(record->data), record->size);
    if (modus == IFSDECODE_MODUS_INFO) {
        // The temporary folder has a different path on each run. The search resumes at the
        // replaced spot and ends because "@DIR@" does not contain the path.
        for (size_t at = payload.find(folder); at != std::string::npos; at = payload.find(folder, at))
            payload.replace(at, folder.size(), "@DIR@");
    }
    uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(payload.data()),
                      static_cast<uInt>(payload.size()));
    char line[96];
    snprintf(line, sizeof line, "m%u %d %zu %08lx", static_cast<unsigned>(modus), static_cast<int>(record->code),
             payload.size(), static_cast<unsigned long>(crc));
    return line;
}

}  // namespace

std::vector<std::string> corpus_digest_lines(const std::string &sourceDir) {
    std::vector<std::string> lines;
    TempDir work;
    for (const char *folder : kFolders) {
        // Input files are the .fif files; a folder's template files lie next
        // to them while that folder is decoded.
        std::vector<std::string> names, templates;
        for (const auto &entry : std::filesystem::directory_iterator(sourceDir + "/" + folder)) {
            if (!entry.is_regular_file()) continue;
            const std::string name = entry.path().filename().string();
            const std::string extension = entry.path().extension().string();
            if (extension == ".fif") names.push_back(name);
            if (extension == ".ftt") templates.push_back(name);
        }
        std::sort(names.begin(), names.end());
        // Written again for each folder, before that folder's own templates: one named stone.ftt
        // would overwrite this default and be deleted at the end of the round.
        write_file(work.file("stone.ftt"), make_ftt_file(TemplatePicture{}));
        for (const std::string &name : templates)
            write_file(work.file(name), read_file(sourceDir + "/" + folder + "/" + name));
        for (const std::string &name : names) {
            const std::string path = work.file(name);
            write_file(path, read_file(sourceDir + "/" + folder + "/" + name));
            lines.push_back(std::string(folder) + "/" + name + " " + digest_of(path, IFSDECODE_MODUS_PNG_BYTES, work.path) +
                            " " + digest_of(path, IFSDECODE_MODUS_INFO, work.path));
            std::filesystem::remove(path);
        }
        for (const std::string &name : templates) std::filesystem::remove(work.file(name));
    }
    return lines;
}

std::string golden_digest_path(const std::string &sourceDir) { return sourceDir + "/tests/golden/corpus_digests.txt"; }
