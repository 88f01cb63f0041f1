// Manifest and information lines.
#include "manifest.h"

#include <cstdio>

#include "ifsdecode.h"
#include "sha256.h"

namespace {

// Length of the valid UTF-8 sequence at text[i], 0 when it is not one.
size_t utf8_length(const std::string &text, size_t i) {
    // The lead byte alone fixes the length and the smallest code point that length may carry.
    // 0xc0, 0xc1, anything above 0xf4 and a stray continuation byte fall to the last branch. ASCII
    // bytes return 0 as well, so callers test for them first.
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length;
    uint32_t minimum;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        minimum = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        minimum = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    // The shift leaves just the payload bits of the lead: 0x1f, 0x0f or 0x07 for lengths 2, 3 and
    // 4. The bytes e2 82 ac give 0x2, then 0x82, then 0x20ac.
    uint32_t value = lead & (0x7f >> length);
    for (size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xc0) != 0x80) return 0;
        value = value << 6 | (next & 0x3f);
    }
    // Overlong forms, surrogates and values past the Unicode range are refused here, since the
    // byte pattern alone lets them through: e0 80 80 decodes to 0, below the 0x800 minimum, and ed
    // a0 80 decodes to 0xd800.
    if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return 0;
    return length;
}

bool valid_utf8(const std::string &text) {
    for (size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const size_t length = utf8_length(text, i);
        if (!length) return false;
        i += length;
    }
    return true;
}

// Writes its own leading comma, so the object must already hold a member or the caller must remove
// that comma; the name goes in unescaped.
void append_number(std::string *line, const char *name, long long value) {
    *line += ",\"";
    *line += name;
    *line += "\":";
    *line += std::to_string(value);
}

// With present false the value is ignored and the member becomes an unquoted JSON null, which a
// reader can tell from an empty string.
void append_text(std::string *line, const char *name, const std::string &value, bool present) {
    *line += ",\"";
    *line += name;
    *line += "\":";
    *line += present ? json_string(value) : "null";
}

// A path member; a path that is not valid UTF-8 (names from older systems)
// also gets the companion NAMEHex with its exact bytes, as the escaped text
// alone could stand for two names.
void append_path(std::string *line, const char *name, const std::string &path, bool present) {
    append_text(line, name, path, present);
    if (present && !valid_utf8(path)) append_text(line, (std::string(name) + "Hex").c_str(), hex_text(reinterpret_cast<const uint8_t *>(path.data()), path.size()), true);
}

}  // namespace

std::string json_string(const std::string &bytes) {
    std::string out = "\"";
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        char escape[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (const size_t length = utf8_length(bytes, i)) {
            out.append(bytes, i, length);
            i += length;
            continue;
        } else {
            snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        }
        ++i;
    }
    return out + "\"";
}

const char *variant_name(int32_t kind) {
    switch (kind) {
    case IFSDECODE_KIND_FIXED: return "fixed";
    case IFSDECODE_KIND_REGION: return "region";
    case IFSDECODE_KIND_PROGRESSIVE: return "progressive";
    case IFSDECODE_KIND_VIDEO_POEM: return "video-poem";
    case IFSDECODE_KIND_VIDEO_FJF: return "video-fjf";
    case IFSDECODE_KIND_UNSUPPORTED: return "unsupported";
    default: return "unknown";
    }
}

const char *status_name(const Outcome &outcome) {
    switch (static_cast<JobStatus>(outcome.report.status)) {
    case JobStatus::Converted: return "converted";
    case JobStatus::Skipped: return "skipped";
    case JobStatus::NotPicture: return "not-a-picture";
    case JobStatus::Described: return "described";
    default: return "failed";
    }
}

std::string outcome_text(const Outcome &outcome, const Settings &settings) {
    char text[96];
    // Crash and timeout come first because settle_worker clears the report for them, so
    // report.code is 0 and says nothing about what happened.
    switch (outcome.failure) {
    case Failure::Crash:
        if (outcome.signal)
            snprintf(text, sizeof text, "worker crashed (signal %d)", outcome.signal);
        else
            snprintf(text, sizeof text, "worker ended without a result (exit status %d)", outcome.exitStatus);
        return text;
    case Failure::Timeout:
        snprintf(text, sizeof text, "timed out after %g s", settings.timeoutSeconds);
        return text;
    default:
        break;
    }
    if (outcome.report.code == IFSDECODE_ERR_MEMORY && settings.maxMemoryBytes)
        return "out of memory (more than --max-memory)";
    if (outcome.report.status == static_cast<int32_t>(JobStatus::NotPicture)) return "not a fractal image file";
    return ifsdecode_code_text(outcome.report.code);
}

std::string manifest_line(const Job &job, const Outcome &outcome, const Settings &settings) {
    const JobReport &report = outcome.report;
    const JobStatus status = static_cast<JobStatus>(report.status);
    // Governs size and digest: a failed job still names its planned output path below but reports
    // 0 bytes and a null sha256.
    const bool hasOutput = status == JobStatus::Converted || status == JobStatus::Skipped;
    // A crash or timeout has no library code, so "code" is written as null there rather than as
    // the zero left in the cleared report.
    const bool library = outcome.failure == Failure::None || outcome.failure == Failure::Decode;
    std::string line = "{";
    append_path(&line, "input", job.entry.path, true);
    line.erase(1, 1);  // the comma before the first member
    append_path(&line, "output", job.output, !job.output.empty() && status != JobStatus::NotPicture);
    append_text(&line, "status", status_name(outcome), true);
    if (library)
        append_number(&line, "code", report.code);
    else
        line += ",\"code\":null";
    append_text(&line, "codeText", outcome_text(outcome, settings), true);
    if (report.message[0]) append_text(&line, "message", report.message, true);
    append_text(&line, "variant", variant_name(report.kind), true);
    append_number(&line, "width", report.width);
    append_number(&line, "height", report.height);
    append_number(&line, "inputBytes", static_cast<long long>(report.inputBytes));
    append_number(&line, "outputBytes", static_cast<long long>(hasOutput ? report.outputBytes : 0));
    append_text(&line, "sha256", hex_digest(report.sha256), hasOutput && report.outputBytes > 0);
    // Without a planned sound the three members are absent, not null; with one, a sound that was
    // neither written nor found gets null, 0 and null.
    if (!job.sound.empty()) {
        const SoundStatus sound = static_cast<SoundStatus>(report.soundStatus);
        const bool soundOut = sound == SoundStatus::Written || sound == SoundStatus::Exists;
        append_path(&line, "sound", job.sound, soundOut);
        append_number(&line, "soundBytes", static_cast<long long>(soundOut ? report.soundBytes : 0));
        append_text(&line, "soundSha256", hex_digest(report.soundSha256), soundOut);
    }
    char seconds[32];
    snprintf(seconds, sizeof seconds, "%.3f", report.seconds);
    line += ",\"seconds\":";
    line += seconds;
    return line + "}\n";
}

// Splices the path into the library's object by replacing everything up to its first brace. For
// x.fif, {"a":1} becomes {"input":"x.fif","a":1} and an empty {} becomes {"input":"x.fif"}.
std::string info_line(const Job &job, const std::string &document) {
    size_t start = document.find('{');
    std::string line = "{";
    append_path(&line, "input", job.entry.path, true);
    line.erase(1, 1);
    if (start == std::string::npos) return line + "}\n";
    // A JSON line: raw line ends can only be white space between tokens.
    std::string rest;
    for (size_t i = start + 1; i < document.size(); ++i)
        if (document[i] != '\n' && document[i] != '\r') rest += document[i];
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r' || rest.back() == ' ')) rest.pop_back();
    size_t first = rest.find_first_not_of(" \t\r\n");
    // Text that begins with the closing brace has no members, and a comma before it would be
    // invalid JSON.
    if (first != std::string::npos && rest[first] != '}') line += ",";
    return line + rest + "\n";
}
