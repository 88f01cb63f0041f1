// The information document (ifsdecode_info_memory / ifsdecode_info_file),
// read back with a JSON library and checked field by field against the text
// report of modus 3 for the same bytes: every line of the report must be
// rebuilt from the document's values, and every document section that is
// null must be missing from the report. Then the escaping of stored texts
// that are not UTF-8, and the record codes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ifsdecode.h"
#include "support/embed_records.h"
#include "support/region_encoder.h"
#include "support/video_writer.h"

namespace {

using nlohmann::json;

// ---- the document's values as the report prints them ----

const json *at(const json &doc, const std::string &pointer) {
    // Looks up a JSON pointer such as "/header/width". The contains test comes first because at()
    // throws on a missing member. The result points into doc and is valid as long as doc is
    // unchanged.
    const json::json_pointer p(pointer);
    return doc.contains(p) ? &doc.at(p) : nullptr;
}

// Treats a missing member and a null one alike; checks that need the key itself to exist have to
// ask for it separately.
bool present(const json &doc, const std::string &pointer) {
    const json *value = at(doc, pointer);
    return value && !value->is_null();
}

// Reads two digits per byte in either letter case, so "0aFF" gives 10 and 255. An odd last digit
// is dropped without notice.
Bytes hex_bytes(const std::string &hex) {
    Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The digit count is a minimum: 10 with two digits gives "0A", while 511 gives "1FF" uncut.
// Sixteen digits and the NUL fit the buffer.
std::string upper_hex(uint64_t value, int digits) {
    char text[24];
    snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// One placeholder: {} the value as it stands, {X2} {X4} {X8} upper-case hex,
// {hex} a hex string as the report's byte dump, {text} a hex string as the
// report's field text (bytes outside 32..126 as '?'; null as nothing), {s2}
// a number with two decimals.
std::string render(const json &value, const std::string &form) {
    if (form == "text") {
        std::string out;
        // Tested before get<std::string>(), which throws on null. The hex form below has no such
        // guard and needs a value.
        if (value.is_null()) return out;
        for (uint8_t b : hex_bytes(value.get<std::string>())) out += (b >= 32 && b <= 126) ? char(b) : '?';
        return out;
    }
    if (form == "hex") {
        std::string out;
        // The space goes in front of the second and later bytes, so 10 and 255 give "0A FF" with
        // nothing trailing.
        for (uint8_t b : hex_bytes(value.get<std::string>())) out += (out.empty() ? "" : " ") + upper_hex(b, 2);
        return out;
    }
    if (form == "s2") {
        char text[32];
        snprintf(text, sizeof text, "%.2f", value.get<double>());
        return text;
    }
    // The number after X is the digit count: form "X4" turns 257 into "0101".
    if (!form.empty() && form[0] == 'X') return upper_hex(value.get<uint64_t>(), std::stoi(form.substr(1)));
    // dump() would put quotes around a string, which the report does not print, so strings are
    // taken out as they are.
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// Ties the two texts together in both directions: rules built from the document tick off report
// lines, and every_line_matched then looks for lines left over. The document is held by reference
// and must outlive the checker.
struct ReportCheck {
    const json &doc;
    std::vector<std::string> lines;
    std::vector<bool> matched;

    ReportCheck(const json &d, const std::string &report) : doc(d) {
        std::istringstream in(report);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        // Stays parallel to lines; both are indexed by the same number from here on.
        matched.assign(lines.size(), false);
    }

    // Ticks off the first equal line still free. Two identical report lines therefore need two
    // calls, and one line cannot satisfy two rules. The order of the lines is not checked.
    void expect_line(const std::string &line) {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (!matched[i] && lines[i] == line) {
                matched[i] = true;
                return;
            }
        }
        ADD_FAILURE() << "report lacks the line the document gives: " << line;
    }

    void expect_no_line(const std::string &label) {
        for (const std::string &line : lines)
            EXPECT_NE(line.rfind(label + ": ", 0), 0u) << "the document has no value for: " << line;
    }

    // "label: pattern" with the placeholders filled from the pointers, when
    // the first pointer has a value; otherwise the report has no such line.
    void rule(const std::string &label, const std::string &pattern, const std::vector<std::string> &pointers) {
        // The first pointer alone decides whether the line is expected. Once it has a value, the
        // later ones must exist too, or the check below fails.
        if (pointers.empty() || !present(doc, pointers[0])) {
            expect_no_line(label);
            return;
        }
        std::string out;
        size_t next = 0;
        for (size_t i = 0; i < pattern.size(); ++i) {
            if (pattern[i] != '{') {
                out += pattern[i];
                continue;
            }
            const size_t close = pattern.find('}', i);
            // Placeholders take the pointers from left to right: "{}.{}" with major 1 and minor 2
            // gives "1.2". More placeholders than pointers makes at() throw.
            const json *value = at(doc, pointers.at(next++));
            EXPECT_TRUE(value) << label << ": " << pointers[next - 1];
            // The text between the braces is the form, so "{X4}" passes "X4" and "{}" passes an
            // empty string.
            if (value) out += render(*value, pattern.substr(i + 1, close - i - 1));
            // Leaves i on the closing brace; the loop's own increment steps past it.
            i = close;
        }
        expect_line(label + ": " + out);
    }

    // Has to run after the other checks, since a line whose rule has not run yet would count as
    // unexplained. It also catches lines for sections that a check skipped by returning early.
    void every_line_matched() {
        for (size_t i = 0; i < lines.size(); ++i) {
            // The report's first two lines name the library and the input, not the file's contents.
            if (lines[i].rfind("Library: ", 0) == 0 || lines[i].rfind("File: ", 0) == 0) continue;
            EXPECT_TRUE(matched[i]) << "no document value for the report line: " << lines[i];
        }
    }
};

// Needs no early return for a cut file: with a null header, the rules on header members turn into
// demands that their lines be missing.
void check_fixed(ReportCheck &c) {
    const std::string h = "/header/";
    // Applies to a null header alone. If the report printed a truncation line beside a complete
    // header, that line would stay unmatched and fail at the end.
    if (!present(c.doc, "/header")) c.rule("Header", "truncated ({} of 67 bytes)", {"/fileSize"});
    // The pattern has no placeholder, so the pointer serves purely as the condition. The doubled
    // backslash makes the expected text a backslash and a zero, not a NUL.
    c.rule("Signature", "FTC\\0", {"/header"});
    c.rule("Outer version", "{}.{}", {h + "outerVersionMajor", h + "outerVersionMinor"});
    c.rule("Profile generation", "{}.{}", {h + "profileGenerationMajor", h + "profileGenerationMinor"});
    c.rule("Width", "{}", {h + "width"});
    c.rule("Height", "{}", {h + "height"});
    c.rule("Output depth", "{} bits per pixel", {h + "outputDepth"});
    c.rule("Color model", "{} (Y full resolution, U and V half resolution)", {h + "colorModel"});
    c.rule("Image/profile selector", "{}", {h + "selector"});
    c.rule("Header length", "{} bytes", {h + "headerLength"});
    c.rule("Payload length", "{} bytes", {h + "payloadLength"});
    c.rule("Expected file size", "{} bytes", {h + "expectedFileSize"});
    c.rule("Auxiliary section length", "{} bytes", {h + "auxiliaryLength"});
    c.rule("Transform stream version", "{}.{}", {h + "streamVersionMajor", h + "streamVersionMinor"});
    c.rule("Reconstruction depth constant", "{}", {h + "depthConstant"});
    c.rule("Canvas origin", "{},{}", {h + "canvasOriginX", h + "canvasOriginY"});
    c.rule("Transform canvas", "{} x {}", {h + "transformCanvas/width", h + "transformCanvas/height"});
    c.rule("Variable extension length", "{} bytes", {h + "extensionLength"});
    c.rule("Region section length", "{} bytes (0 = one implicit full-canvas region)", {h + "regionSectionLength"});
    c.rule("Range block size", "{} x {} pixels", {h + "rangeBlock/width", h + "rangeBlock/height"});
    c.rule("Domain grid step", "{} pixels", {h + "domainStep"});
    c.rule("Domain step companion flag", "{}", {h + "domainStepCompanion"});
    c.rule("Symmetry index bits", "{}", {h + "symmetryBits"});
    c.rule("Quantization index bits", "{}", {h + "quantizationBits"});
    c.rule("Quantizer step code", "{} (internal step {})", {h + "quantizerStepCode", h + "quantizerStep"});
    c.rule("Quantizer origin code", "{}", {h + "quantizerOrigin"});
    c.rule("Transform definitions", "{} (type {}, component precision {} bits)",
           {h + "transformDefinitions", h + "definitionType", h + "componentPrecision"});
    // The 0.750 is fixed text in the pattern and fits a stored 6, as 6/8 = 0.750. A report line
    // with other decimals would not match.
    c.rule("Contrast factor", "{}/8 = 0.750", {h + "contrastEighths"});
    c.rule("Luminance range block grid", "{} x {}", {"/grids/lumaRange/columns", "/grids/lumaRange/rows"});
    c.rule("Chroma range block grid", "{} x {} (U and V side by side)",
           {"/grids/chromaRange/columns", "/grids/chromaRange/rows"});
    c.rule("Luminance domain grid", "{} x {}", {"/grids/lumaDomain/columns", "/grids/lumaDomain/rows"});
    c.rule("Chroma domain grid", "{} x {} (luminance rows included)",
           {"/grids/chromaDomain/columns", "/grids/chromaDomain/rows"});
}

void check_sound(ReportCheck &c) {
    // Returning without a rule is enough, because stray sound lines in the report would be left
    // unmatched and fail there.
    if (!present(c.doc, "/sound")) return;
    // Data that is not RIFF/WAVE yields this single line, so the format fields are not looked at.
    if (!c.doc["sound"]["riffWave"].get<bool>()) {
        c.expect_line("Sound: no valid RIFF/WAVE data");
        return;
    }
    c.rule("Sound format", "PCM RIFF/WAVE, {} bytes", {"/sound/size"});
    c.rule("Sound channels", "{}", {"/sound/channels"});
    c.rule("Sound sample rate", "{} Hz", {"/sound/sampleRate"});
    c.rule("Sound bits per sample", "{}", {"/sound/bitsPerSample"});
    c.rule("Sound data", "{} bytes", {"/sound/dataSize"});
    // The document keeps the duration as a plain number and the report rounds it: 1.5 must appear
    // as "1.50 s".
    c.rule("Sound duration", "{s2} s", {"/sound/durationSeconds"});
}

// Follows the file from header to trailing sections. A cut can fall between any two of them, so
// each section is tested for itself and not inferred from an earlier one.
void check_region(ReportCheck &c) {
    const json &doc = c.doc;
    const std::string h = "/header/";
    if (!present(doc, "/header")) c.rule("Header", "truncated ({} of 48 bytes)", {"/fileSize"});
    c.rule("Signature", "FTC\\0", {"/header"});
    c.rule("Outer encoder generation", "{}", {h + "generation"});
    c.rule("Outer family", "{}", {h + "family"});
    // The document holds a plain number and the report four hex digits: 257 must appear as 0x0101.
    c.rule("Color code", "0x{X4} ({})", {h + "colorCode", h + "colorName"});
    c.rule("Output depth", "{} bits per pixel", {h + "outputDepth"});
    c.rule("Entropy profile", "{} ({})", {h + "entropyProfile", h + "entropyName"});
    c.rule("Encoder information bytes", "{hex}", {h + "encoderInformation"});
    c.rule("Main header size", "{} bytes", {h + "mainHeaderSize"});
    c.rule("Auxiliary (palette) size", "{} bytes", {h + "auxiliarySize"});
    c.rule("Payload size", "{} bytes", {h + "payloadSize"});
    c.rule("Secondary size", "{} bytes ({})", {h + "secondarySize", h + "secondaryKind"});
    c.rule("Transform version", "{}.{}", {h + "transformVersionMajor", h + "transformVersionMinor"});
    c.rule("Transform header length", "{} bytes", {h + "transformHeaderLength"});
    c.rule("Output origin", "{},{}", {h + "originX", h + "originY"});
    c.rule("Width", "{}", {h + "width"});
    c.rule("Height", "{}", {h + "height"});
    c.rule("Stored size", "{} x {}", {h + "storedSize/width", h + "storedSize/height"});
    c.rule("Header extension bytes", "{}", {h + "extensionBytes"});
    // Has a pointer outside the header object, so its line is expected or refused independently of
    // the header rules.
    c.rule("Region directory size", "{} bytes", {"/directorySize"});

    c.rule("Encoder target/budget", "{}", {"/directory/target"});
    c.rule("Encoder plane/layout code", "{}", {"/directory/layoutCode"});
    c.rule("Encoder workspace limit", "{}", {"/directory/workspaceLimit"});
    // present() must come first: operator[] on a const json does not insert a missing key, and
    // using it on one is undefined behaviour. The other doc["..."] accesses in these checks rest
    // on the same order.
    if (present(doc, "/directory") && doc["directory"]["countEscape"].get<bool>())
        c.expect_line("Region count escape: 32-bit count used");
    c.rule("Region count", "{}", {"/directory/regionCount"});
    if (present(doc, "/regions")) {
        for (size_t i = 0; i < doc["regions"].size(); ++i) {
            // The document's array counts from 0 and the report from 1, so "/regions/0/" belongs
            // to "Region 1 rectangle".
            const std::string r = "/regions/" + std::to_string(i) + "/";
            c.rule("Region " + std::to_string(i + 1) + " rectangle", "x={} y={} width={} height={}",
                   {r + "x", r + "y", r + "width", r + "height"});
        }
    }
    c.rule("Coded canvas", "{} x {}", {"/codedCanvas/width", "/codedCanvas/height"});
    c.rule("External FTT references", "{}", {"/templates/count"});
    if (present(doc, "/templates")) {
        for (size_t i = 0; i < doc["templates"]["references"].size(); ++i) {
            const std::string r = "/templates/references/" + std::to_string(i) + "/";
            // Uses nameHex because the report prints '?' for bytes outside printable ASCII, which
            // the readable name would not reproduce. A null nameHex in this later position becomes
            // an empty file "".
            c.rule("FTT reference " + std::to_string(i + 1), "size {} x {}, identity 0x{X8}, file \"{text}\"",
                   {r + "width", r + "height", r + "identity", r + "nameHex"});
        }
    }

    c.rule("Range block size", "{} pixels", {"/transform/rangeBlockSize"});
    c.rule("Domain sample size", "{}", {"/transform/domainSampleSize"});
    c.rule("Domain grid step", "{} pixels", {"/transform/domainStep"});
    c.rule("Symmetry bits", "{}", {"/transform/symmetryBits"});
    c.rule("Quantizer count", "{}", {"/quantizers/count"});
    if (present(doc, "/quantizers")) {
        for (size_t j = 0; j < doc["quantizers"]["list"].size(); ++j) {
            const std::string q = "/quantizers/list/" + std::to_string(j) + "/";
            // The kind fills two places, as it is also the contrast in eighths: kind 6 reads "kind
            // 6 (contrast 6/8)".
            c.rule("Quantizer " + std::to_string(j + 1), "kind {} (contrast {}/8), bits {}, step {}, base {}",
                   {q + "kind", q + "kind", q + "bits", q + "step", q + "base"});
        }
    }
    const std::string x = "/externalTransform/";
    c.rule("External transform kind", "{}", {x + "kind"});
    c.rule("External transform tuning value", "{}", {x + "tuning"});
    c.rule("FTT domain step", "{}", {x + "fttDomainStep"});
    c.rule("FTT symmetry bits", "{}", {x + "fttSymmetryBits"});
    c.rule("FTT offset bits", "{}, step {}, base {}", {x + "fttOffsetBits", x + "fttOffsetStep", x + "fttOffsetBase"});
    // Built by hand since the number of values varies and a pattern has a fixed number of places.
    // A count of 3 with values 1, -2 and 3 gives "3 (1, -2, 3)".
    if (present(doc, "/sideDeltas")) {
        std::string values;
        for (const json &v : doc["sideDeltas"]["values"]) values += (values.empty() ? "" : ", ") + v.dump();
        c.expect_line("Quantizer side deltas: " + doc["sideDeltas"]["count"].dump() + " (" + values + ")");
    } else {
        // rule() would do this by itself; the hand-built line needs its own check for the missing
        // case.
        c.expect_no_line("Quantizer side deltas");
    }
    c.rule("Encoder statistic bytes", "{hex}", {"/statisticBytes"});

    // "none" is a statement about a file read that far. With the external transform section null
    // too, no palette line is expected at all.
    if (present(doc, "/externalTransform") && !present(doc, "/palette")) c.expect_line("Palette: none");
    // The guard matters: without it, rule() would demand that no line start with "Palette: " and
    // so reject the "Palette: none" expected above.
    if (present(doc, "/palette")) c.rule("Palette", "{} RGB entries (output colormap, not applied to truecolor output)", {"/palette/entries"});
    if (present(doc, "/streams")) {
        for (size_t j = 0; j < doc["streams"].size(); ++j) {
            const std::string s = "/streams/" + std::to_string(j) + "/";
            // The size comes first and so decides whether the line is expected; the offset must
            // then be present as well.
            c.rule("Region " + std::to_string(j + 1) + " stream", "{} bytes at offset {}", {s + "size", s + "offset"});
        }
    }
    c.rule("Encoder stamp", "\"{text}\"", {"/encoderStamp/textHex"});
    c.rule("Attachment descriptor", "\"{text}\"", {"/attachment/descriptorHex"});
    check_sound(c);
}

// Checks the header first, then walks the chunk list in document order. Chunks that repeat an id
// each need a report line of their own.
void check_progressive(ReportCheck &c) {
    const json &doc = c.doc;
    const std::string h = "/header/";
    if (!present(doc, "/header")) c.rule("Header", "truncated ({} of 56 bytes)", {"/fileSize"});
    c.rule("Signature", "FIF\\x01", {"/header"});
    c.rule("Container marker", "{hex}", {h + "containerMarker"});
    c.rule("Width", "{}", {h + "width"});
    c.rule("Height", "{}", {h + "height"});
    c.rule("Header size", "{} bytes", {h + "headerSize"});
    c.rule("Declared file size", "{} bytes", {h + "declaredFileSize"});
    c.rule("Source components", "{}", {h + "sourceComponentsText"});
    c.rule("Output representation", "{}", {h + "outputRepresentationText"});
    c.rule("Scale", "{}", {h + "scale"});
    c.rule("Coded canvas", "{} x {}", {h + "codedCanvas/width", h + "codedCanvas/height"});
    c.rule("Luminance domain step", "{}", {h + "lumaDomainStep"});
    c.rule("Chroma domain step", "{}", {h + "chromaDomainStep"});
    // One stored size fills both sides, the ranges being square.
    c.rule("Initial range exponent", "{} (ranges of {} x {} pixels)",
           {h + "rangeExponent", h + "rangeSize", h + "rangeSize"});
    c.rule("Progressive levels", "{}", {h + "levels"});
    c.rule("Tile size", "{} x {}", {h + "tileSize/width", h + "tileSize/height"});
    c.rule("Tile grid", "{} x {} ({} tiles)", {"/tiles/across", "/tiles/down", "/tiles/count"});
    c.rule("Primary transform limit", "{}", {h + "primaryTransformLimit"});
    c.rule("Aggregate transform limit", "{}", {h + "aggregateTransformLimit"});
    c.rule("Progressive codec", "0x{X2}", {h + "codec"});
    c.rule("Chunk count", "{}", {h + "chunkCount"});
    c.rule("Encoder quality", "{} %", {h + "quality"});
    // Without a chunk list there is nothing to build, and any chunk line in the report fails as
    // unmatched.
    if (!present(doc, "/chunks")) return;
    for (size_t i = 0; i < doc["chunks"].size(); ++i) {
        const json &chunk = doc["chunks"][i];
        const std::string p = "/chunks/" + std::to_string(i) + "/";
        // Labels carry the id as two hex digits: 3 becomes "03" and 192 becomes "C0".
        const std::string kind = chunk["kind"], id = upper_hex(chunk["id"].get<uint32_t>(), 2);
        // A cut chunk has its own kind whatever its id, so its contents are not looked up. A kind
        // absent from this list ticks off nothing, and its report line then fails at the end.
        if (kind == "truncated") c.expect_line("Chunk " + id + ": truncated");
        if (kind == "unknown") c.rule("Chunk " + id, "{} bytes (unknown)", {p + "length"});
        if (kind == "vendor extension") c.rule("Chunk C0 (vendor extension)", "value {}", {p + "value"});
        if (kind == "display palette")
            c.rule("Chunk 31 (display palette)", "{} entries, component widths {}/{}/{} bits",
                   {p + "entries", p + "componentBits/0", p + "componentBits/1", p + "componentBits/2"});
        if (kind == "FTU output size")
            c.rule("Chunk FF (FTU output size)", "{} x {}", {p + "outputSize/width", p + "outputSize/height"});
        if (kind == "offset directory") c.rule("Chunk 03 (offset directory)", "{} bytes", {p + "length"});
    }
}

// Serves both video variants, whose documents share the same header and frame members.
void check_video(ReportCheck &c) {
    const json &doc = c.doc;
    const std::string h = "/header/", f = "/frames/";
    if (!present(doc, "/header")) c.rule("Header", "truncated ({} of 66 bytes)", {"/fileSize"});
    // The fixed signature text is followed by the version bytes as a dump, for example "FTC\0 01
    // 02" for the hex string "0102".
    c.rule("Signature", "FTC\\0 {hex}", {h + "versionBytes"});
    c.rule("Sample layout", "{}", {h + "sampleLayout"});
    c.rule("Width", "{}", {h + "width"});
    c.rule("Height", "{}", {h + "height"});
    c.rule("Title", "\"{text}\"", {h + "titleHex"});
    c.rule("Frames per second", "{}", {h + "framesPerSecond"});
    c.rule("Encoder workspace bytes", "{hex}", {h + "encoderWorkspace"});
    c.rule("Encoder field 0x41", "0x{X2}", {h + "encoderField"});
    // The terminal frame number decides whether the line is expected; the expected frame count is
    // then required beside it.
    c.rule("Terminal frame number", "{} (frames expected: {})", {h + "terminalFrame", h + "framesExpected"});
    c.rule("Blocks per frame", "{} (4 x 4 pixels)", {h + "blocksPerFrame"});
    c.rule("Frames", "{}", {f + "count"});
    c.rule("Duration", "{s2} s", {f + "durationSeconds"});
    c.rule("Fractal key frames (16 iterations)", "{}", {f + "keyFrames"});
    c.rule("Palette updates", "{}", {f + "paletteUpdates"});
    c.rule("Temporal delta frames", "{}", {f + "deltaFrames"});
    c.rule("Smallest frame record", "{} bytes", {f + "smallestRecord"});
    c.rule("Largest frame record", "{} bytes", {f + "largestRecord"});
    c.rule("Average frame record", "{} bytes", {f + "averageRecord"});
    c.rule("Average data rate", "{} bytes per second", {f + "averageDataRate"});
    if (present(doc, "/frames")) {
        // An intact file has no offset to print, hence the fixed line. Otherwise damagedAt
        // supplies it, and if that is null the report must have no "Record structure" line.
        if (doc["frames"]["recordStructureComplete"].get<bool>())
            c.expect_line("Record structure: complete");
        else
            c.rule("Record structure", "damaged or truncated at offset {}", {f + "damagedAt"});
    }
}

// Runs for all variants, including those without a section check. It needs "decodable" in the
// document whatever the file holds.
void check_outcome(ReportCheck &c) {
    const json &doc = c.doc;
    const bool decodable = doc["decodable"].get<bool>();
    c.expect_line(decodable ? "Decodable: yes" : "Decodable: no");
    if (!decodable) {
        // The document's code and its text must both reappear: code -10 reads "error -10" followed
        // by that text in parentheses.
        c.rule("Status", "error {} ({})", {"/code", "/codeText"});
        // A picture that was not decoded has no results to describe. Both keys must still be
        // there, holding null.
        EXPECT_TRUE(doc["reconstruction"].is_null());
        EXPECT_TRUE(doc["statistics"].is_null());
        return;
    }
    EXPECT_EQ(doc["code"], 0);
    c.expect_line("Status: OK");
    c.rule("Output image", "{} x {} pixels, 8-bit RGB (PNG color type 2)", {"/width", "/height"});
    c.rule("Reconstruction", "{}", {"/reconstruction"});
    // A decodable document may leave the statistics null; the report must then have no lines from
    // them.
    if (!present(doc, "/statistics")) return;
    for (const char *plane : {"luminance", "chroma"}) {
        const std::string p = std::string("/statistics/") + plane + "/";
        const std::string name = plane[0] == 'l' ? "Luminance" : "Chroma";
        const json &s = doc["statistics"][plane];
        // The totals are added up again from the class lists, so a stated total that leaves out a
        // class fails even when the report repeats it.
        int64_t sum = 0, recordSum = 0;
        for (const json &v : s["rangeBlocksByClass"]) sum += v.get<int64_t>();
        for (const json &v : s["transformRecordsByClass"]) recordSum += v.get<int64_t>();
        EXPECT_EQ(s["rangeBlocks"], sum);
        EXPECT_EQ(s["transformRecords"], recordSum);
        // A plane without range blocks has no lines in the report; if it had, they would stay
        // unmatched.
        if (sum == 0) continue;
        const json &b = s["rangeBlocksByClass"];
        // Counts 10, 4 and 2 with zeros after them give "16 (class 0 single: 10, class 1 in 2x2
        // groups: 4, class 2 in 4x4 groups: 2)". Index 3 counts towards the total but has no text
        // of its own.
        std::string line = name + " range blocks by class: " + std::to_string(sum) + " (class 0 single: " + b[0].dump() +
                           ", class 1 in 2x2 groups: " + b[1].dump() + ", class 2 in 4x4 groups: " + b[2].dump();
        // The template classes appear together or not at all: one nonzero count among the three
        // prints all three, zeros included.
        if (b[4].get<int64_t>() + b[5].get<int64_t>() + b[6].get<int64_t>() != 0)
            line += ", template classes 4/5/6: " + b[4].dump() + "/" + b[5].dump() + "/" + b[6].dump();
        // The closing parenthesis is added last so that the optional template part falls inside
        // it.
        c.expect_line(line + ")");
        // The first number is the total over the whole class list, so it can exceed the sum of the
        // three classes named.
        c.rule(name + " transform records", "{} (class 0: {}, class 1: {}, class 2: {})",
               {p + "transformRecords", p + "transformRecordsByClass/0", p + "transformRecordsByClass/1",
                p + "transformRecordsByClass/2"});
    }
    // Zero means no line at all. Calling rule() for it would demand "Regions decoded: 0", since 0
    // is a value and not null.
    if (doc["statistics"]["regionsDecoded"] != 0) c.rule("Regions decoded", "{}", {"/statistics/regionsDecoded"});
    c.rule("Convergence sweeps (largest)", "{}", {"/statistics/largestSweeps"});
}

// The document of the file at `path` against its text report.
void check_against_report(const json &doc, const std::string &report) {
    // Fixes the order the checker needs: shared lines, the variant's section, the outcome, then
    // the search for leftovers.
    ReportCheck c(doc, report);
    c.rule("File size", "{} bytes", {"/fileSize"});
    const std::string variant = doc["variant"];
    if (variant == "unsupported") {
        // An unsupported file has its version bytes added to the format line, so the plain form
        // below would not match.
        c.rule("Format", "{} {hex}", {"/format", "/versionBytes"});
    } else {
        c.rule("Format", "{}", {"/format"});
    }
    if (variant == "fixed") check_fixed(c);
    if (variant == "region") check_region(c);
    if (variant == "progressive") check_progressive(c);
    if (variant == "video-poem" || variant == "video-fjf") check_video(c);
    if (variant == "unknown") c.rule("First bytes", "{hex}", {"/firstBytes"});
    check_outcome(c);
    c.every_line_matched();
}

// Takes ownership of the record and frees it on return; the parsed document is independent of it.
// A failure yields a null json, so callers assert is_object() before reading members. Expectations
// are used because ASSERT needs a function returning void.
json document_of(ifsdecode_result *raw) {
    ResultPtr record(raw);
    EXPECT_TRUE(record);
    if (!record) return json();
    // This is the code of the information call. A file that cannot be decoded still gives 0 here
    // and carries its decode error inside the document.
    EXPECT_EQ(record->code, 0) << ifsdecode_code_text(record->code);
    if (record->code != 0) return json();
    EXPECT_EQ(record->modus, 0u);
    // Text and data are two views of one buffer, not two copies.
    EXPECT_EQ(record->text, reinterpret_cast<char *>(record->data));
    EXPECT_EQ(record->data[record->size], 0);
    // strlen stops at the first NUL, so equality with size proves that none lies inside the
    // document.
    EXPECT_EQ(strlen(record->text), record->size) << "one NUL, at the end";
    return json::parse(std::string(record->text, size_t(record->size)));
}

std::string report_of(const std::string &path) {
    ResultPtr report(ifsdecode_process(path.c_str(), nullptr, IFSDECODE_MODUS_INFO));
    // The string is copied before the record is released. A missing report becomes an empty
    // string, which makes the expected lines fail and not the test crash.
    return report && report->text ? report->text : "";
}

// Kept by hand: a sample added to the folder is covered by the tests below once its name is listed
// here.
const char *const kSamples[] = {"fixed_coarse.fif",       "fixed_fine.fif",   "region_masks.fif",
                                "region_range.fif",       "region_sound.fif", "region_template.fif",
                                "progressive_colour.fif", "progressive_grey.fif", "video_poem.fif",
                                "video_fjf.fif"};

std::string sample_path(const char *name) { return std::string(IFSDECODE_SOURCE_DIR) + "/samples/" + name; }

TEST(InfoJson, EverySampleAgreesWithItsTextReport) {
    std::set<std::string> variants;
    for (const char *name : kSamples) {
        SCOPED_TRACE(name);
        const std::string path = sample_path(name);
        const json doc = document_of(ifsdecode_info_file(path.c_str(), nullptr));
        // Stops before the variant is read, as operator[] with a key throws on a null document.
        ASSERT_TRUE(doc.is_object());
        variants.insert(doc["variant"].get<std::string>());
        check_against_report(doc, report_of(path));
        // The sample decodes when the tool converts it, and the document says so.
        const bool video = doc["variant"].get<std::string>().rfind("video", 0) == 0;
        EXPECT_EQ(doc["decodable"], !video);

        // From memory, with the template in the samples' folder, the same document.
        const Bytes bytes = read_file(path);
        const std::string folder = std::string(IFSDECODE_SOURCE_DIR) + "/samples";
        const ifsdecode_options options = options_with(IFSDECODE_TEMPLATES_DIRECTORY, folder.c_str());
        // Compares values and not bytes: nlohmann::json ignores the written order of the keys,
        // which a later test checks on the raw text.
        EXPECT_EQ(document_of(ifsdecode_info_memory(bytes.data(), bytes.size(), &options)), doc);
    }
    // Ensures the list still reaches each variant-specific check; losing the last sample of a
    // variant would otherwise go unnoticed.
    EXPECT_EQ(variants, (std::set<std::string>{"fixed", "region", "progressive", "video-poem", "video-fjf"}));
}

// The fuzz seeds hold the odd cases the samples do not: palettes, cut and
// damaged streams, fields at their limits, templates beside the input.
TEST(InfoJson, EveryCorpusSeedAgreesWithItsTextReport) {
    const std::string folder = std::string(IFSDECODE_SOURCE_DIR) + "/tests/fuzz/corpus";
    size_t seeds = 0;
    // The seeds come in no fixed order, which is harmless because each is checked on its own and
    // named in the trace.
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        const std::string path = entry.path().string();
        if (entry.path().extension() != ".fif") continue;
        SCOPED_TRACE(path);
        const json doc = document_of(ifsdecode_info_file(path.c_str(), nullptr));
        ASSERT_TRUE(doc.is_object());
        check_against_report(doc, report_of(path));
        ++seeds;
    }
    // An empty or wrongly filtered folder would otherwise pass without a single comparison.
    EXPECT_GT(seeds, 0u);
}

// The document is byte-stable: the same bytes from two calls, from memory
// and from a file, with the common members first in the documented order.
TEST(InfoJson, SameBytesEveryCallCommonMembersFirst) {
    const std::vector<std::string> leading = {"variant", "width", "height", "decodable", "code", "codeText"};
    for (const char *name : kSamples) {
        SCOPED_TRACE(name);
        const std::string path = sample_path(name);
        const Bytes bytes = read_file(path);
        ResultPtr first(ifsdecode_info_file(path.c_str(), nullptr));
        ResultPtr second(ifsdecode_info_file(path.c_str(), nullptr));
        ResultPtr fromMemory(ifsdecode_info_memory(bytes.data(), bytes.size(), nullptr));
        // The records are dereferenced right below, so a null one has to end the test here.
        ASSERT_TRUE(first && second && fromMemory);
        ASSERT_EQ(first->code, 0);
        const std::string text(first->text, size_t(first->size));
        EXPECT_EQ(std::string(second->text, size_t(second->size)), text);
        // Without a template source memory cannot decode region_template.fif.
        if (std::string(name) != "region_template.fif") {
            EXPECT_EQ(std::string(fromMemory->text, size_t(fromMemory->size)), text);
        }
        EXPECT_EQ(text.find('\n'), std::string::npos) << "one line";
        // ordered_json keeps the members as written. The plain json type sorts its keys and would
        // hide a change of order.
        const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(text);
        std::vector<std::string> keys;
        for (const auto &member : ordered.items()) keys.push_back(member.key());
        // Needed before the prefix is cut out: with fewer keys, begin() plus the leading count
        // would run past the end.
        ASSERT_GE(keys.size(), leading.size());
        EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + long(leading.size())), leading);
    }
}

// Every section of each kind is always there (null when cut off), so the
// keys do not depend on how much of the file is present; and whatever is
// cut, the document still matches the report line for line.
TEST(InfoJson, CutFilesKeepTheirKeysAndAgreeWithTheReport) {
    TempDir dir;
    const std::string path = dir.file("cut.fif");
    for (const char *name : kSamples) {
        SCOPED_TRACE(name);
        const Bytes whole = read_file(sample_path(name));
        // Taken from memory without a template source, like the cut documents, so both sides are
        // produced under the same conditions.
        const json full = document_of(ifsdecode_info_memory(whole.data(), whole.size(), nullptr));
        std::vector<size_t> cuts;
        // Walks byte by byte through the first 260 lengths, starting with the empty file, where
        // header fields end. Later cuts go in steps of 97: 260, 357, 454. The full length itself
        // is left out.
        for (size_t n = 0; n < whole.size() && n < 260; ++n) cuts.push_back(n);
        for (size_t n = 260; n < whole.size(); n += 97) cuts.push_back(n);
        for (size_t n : cuts) {
            SCOPED_TRACE(n);
            const Bytes cut(whole.begin(), whole.begin() + long(n));
            const json doc = document_of(ifsdecode_info_memory(cut.data(), cut.size(), nullptr));
            ASSERT_TRUE(doc.is_object());
            // A very short cut can lose its signature and become another variant, such as
            // "unknown" at length 0, whose keys are not comparable.
            if (doc["variant"] == full["variant"]) {
                for (const auto &member : full.items()) EXPECT_TRUE(doc.contains(member.key())) << member.key();
                // With all keys of the full document found above, an equal count means there are
                // no extra ones.
                EXPECT_EQ(doc.size(), full.size());
            }
            // The report needs a file. No template lies in this directory, matching the memory
            // call without a template source, so both meet the same decode error.
            write_file(path, cut);
            check_against_report(doc, report_of(path));
            // Ends at the first bad cut, since neighbouring lengths tend to fail alike and would
            // bury the first message.
            if (HasFailure()) return;
        }
    }
}

TEST(InfoJson, KindsWithoutAPictureAndMissingTemplates) {
    TempDir dir;
    struct Case {
        const char *what;
        Bytes file;
        const char *variant;
        int32_t code;
    };
    // The damaged fixed file has 8 bytes, so its report line is "truncated (8 of 67 bytes)". The
    // last case is a whole sample that fails purely for want of its template.
    const Case cases[] = {
        {"empty", {}, "unknown", IFSDECODE_ERR_UNKNOWN},
        {"unknown", {'G', 'I', 'F', '8', '9', 'a', 1, 2, 3}, "unknown", IFSDECODE_ERR_UNKNOWN},
        {"unsupported", {'F', 'T', 'C', 0, 9, 1, 2, 1, 0, 0}, "unsupported", IFSDECODE_ERR_UNSUPPORTED},
        {"damaged fixed", {'F', 'T', 'C', 0, 1, 1, 2, 1}, "fixed", IFSDECODE_ERR_DAMAGED},
        {"template needed, none found", read_file(sample_path("region_template.fif")), "region",
         IFSDECODE_ERR_TEMPLATE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const json doc = document_of(ifsdecode_info_memory(c.file.data(), c.file.size(), nullptr));
        ASSERT_TRUE(doc.is_object());
        EXPECT_EQ(doc["variant"], c.variant);
        EXPECT_EQ(doc["decodable"], false);
        EXPECT_EQ(doc["code"], c.code);
        EXPECT_EQ(doc["codeText"], ifsdecode_code_text(c.code));
        // Written into an otherwise empty directory, so the template case finds nothing beside its
        // input either.
        write_file(dir.file("case.fif"), c.file);
        check_against_report(doc, report_of(dir.file("case.fif")));
    }
}

// Stored names and titles that are not UTF-8: every byte that is not part
// of a valid sequence stands for its Latin-1 character; valid sequences and
// the companion hex keep the bytes exactly; the text report shows '?'.
TEST(InfoJson, StoredTextsThatAreNotUtf8AreEscaped) {
    struct Case {
        const char *what;
        std::string bytes;
        std::string text;  // the UTF-8 string the document holds
    };
    // The lone byte E9 becomes U+00E9, stored as C3 A9. C0 AF is not valid UTF-8, so each byte is
    // converted alone to C3 80 and C2 AF. The literals are split before "b" because a hex escape
    // would otherwise swallow it as another digit.
    const Case cases[] = {
        {"ASCII with a backslash", "Textures\\Stone.FTT", "Textures\\Stone.FTT"},
        {"Latin-1", "caf\xE9.ftt", "caf\xC3\xA9.ftt"},
        {"valid UTF-8", "caf\xC3\xA9 \xE2\x82\xAC.ftt", "caf\xC3\xA9 \xE2\x82\xAC.ftt"},
        {"overlong slash", "a\xC0\xAF" "b", "a\xC3\x80\xC2\xAF" "b"},
        {"cut sequence", "ab\xE2\x82", "ab\xC3\xA2\xC2\x82"},
        {"control byte and quote", "x\x07\"y", "x\x07\"y"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes stored(c.bytes.begin(), c.bytes.end());

        // Two 8 x 8 regions side by side fill the 16 x 8 canvas. The file around the name has to
        // be well formed, or the reference would not be reached.
        RegionFileSpec layout = region_file_spec(0x0101, 2, 2, 16, 8, {{0, 0, 8, 8}, {8, 0, 8, 8}});
        TemplateRefSpec ref;
        ref.name = stored;
        layout.references = {ref};
        const Bytes region = encode_region_file(make_canvas_picture(0, 16, 8), layout);
        const json doc = document_of(ifsdecode_info_memory(region.data(), region.size(), nullptr));
        ASSERT_TRUE(doc.is_object());
        const json &reference = doc["templates"]["references"][0];
        EXPECT_EQ(reference["name"], c.text);
        // The readable name is ambiguous: the Latin-1 and the UTF-8 spelling of the same letter
        // give the same text. The hex tells them apart.
        EXPECT_EQ(hex_bytes(reference["nameHex"]), stored);

        VideoHeaderFields fields;
        // The same bytes serve as a video title, so both containers are held to one escaping rule.
        fields.title = c.bytes;
        const Bytes video = video_file(fields, {{10, 1}});
        const json videoDoc = document_of(ifsdecode_info_memory(video.data(), video.size(), nullptr));
        ASSERT_TRUE(videoDoc.is_object());
        EXPECT_EQ(videoDoc["header"]["title"], c.text);
        EXPECT_EQ(hex_bytes(videoDoc["header"]["titleHex"]), stored);

        TempDir dir;
        write_file(dir.file("v.fif"), video);
        // The report works by bytes: the single E9 shows as one '?', while the two-byte form C3 A9
        // shows as two. The quote is printable and stays.
        check_against_report(videoDoc, report_of(dir.file("v.fif")));
        write_file(dir.file("r.fif"), region);
        check_against_report(doc, report_of(dir.file("r.fif")));
    }
}

TEST(InfoJson, RecordCodes) {
    TempDir dir;
    const Bytes fixed = read_file(sample_path("fixed_fine.fif"));
    // A null pointer with a nonzero size is refused through the record's code; the record itself
    // is still returned. The temporary ResultPtr lives until the comparison is done, then frees
    // it.
    EXPECT_EQ(ResultPtr(ifsdecode_info_memory(nullptr, 1, nullptr))->code, IFSDECODE_ERR_ARGUMENT);
    EXPECT_EQ(ResultPtr(ifsdecode_info_file(nullptr, nullptr))->code, IFSDECODE_ERR_ARGUMENT);
    EXPECT_EQ(ResultPtr(ifsdecode_info_file("", nullptr))->code, IFSDECODE_ERR_ARGUMENT);
    // Directory mode without naming a folder, which makes the options invalid although the file is
    // fine.
    ifsdecode_options bad = options_with(IFSDECODE_TEMPLATES_DIRECTORY);
    EXPECT_EQ(ResultPtr(ifsdecode_info_memory(fixed.data(), fixed.size(), &bad))->code, IFSDECODE_ERR_ARGUMENT);
    // A directory must fail in the same way as a path that does not exist.
    for (const std::string &path : {dir.file("missing.fif"), dir.path}) {
        ResultPtr record(ifsdecode_info_file(path.c_str(), nullptr));
        EXPECT_EQ(record->code, IFSDECODE_ERR_OPEN) << path;
        EXPECT_EQ(record->data, nullptr);
        EXPECT_EQ(record->text, nullptr);
    }
    ifsdecode_options limited;
    ifsdecode_options_init(&limited);
    // One byte below the file's size, the largest limit that must still refuse it. An input over
    // this limit fails the call itself, through memory and file alike.
    limited.maxInputBytes = fixed.size() - 1;
    EXPECT_EQ(ResultPtr(ifsdecode_info_memory(fixed.data(), fixed.size(), &limited))->code, IFSDECODE_ERR_TOO_LARGE);
    write_file(dir.file("fixed"), fixed);
    EXPECT_EQ(ResultPtr(ifsdecode_info_file(dir.file("fixed").c_str(), &limited))->code, IFSDECODE_ERR_TOO_LARGE);

    // A picture above the caller's pixel limit is a fact about the file: a
    // document that says the decode gives -10.
    ifsdecode_options fewPixels;
    ifsdecode_options_init(&fewPixels);
    // A picture 192 pixels wide exceeds 64 pixels with its first row, so the limit is sure to
    // apply.
    fewPixels.maxPixels = 64;
    const json doc = document_of(ifsdecode_info_memory(fixed.data(), fixed.size(), &fewPixels));
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc["code"], IFSDECODE_ERR_TOO_LARGE);
    EXPECT_EQ(doc["decodable"], false);
    // The size is still reported, as it comes from the header and does not need a decoded picture.
    EXPECT_EQ(doc["width"], 192);
}

}  // namespace
