// The command line of ifsconvert: options first or among the inputs, "--"
// ending the options, values either as the next argument or after "=".
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "settings.h"

// Turns the command line into a Settings record and holds the help text that describes it.
// parse_arguments walks the arguments once, splits each option into a name and a value, and passes
// numeric values to the small parsers, which check the range before they store anything. Only
// after the walk are the options checked against each other, because they may come in any order.
// The limits and option names stand both in this text and in the parsing code, so a change to one
// needs the same change in the other.
const char *const kUsageText =
    "Usage: ifsconvert [options] INPUT...\n"
    "Converts fractal image files to PNG. Each INPUT is a file, a directory (walked\n"
    "recursively, files recognised by their content) or - for standard input.\n"
    "\n"
    "  -o DIR             write under DIR, mirroring each input directory's tree;\n"
    "                     -o - writes the PNG of a single input to standard output\n"
    "  --overwrite        replace existing outputs (otherwise they are skipped)\n"
    "  -j N               decode N files at a time (default: the online cores)\n"
    "  --threads N        decode each file with up to N threads (1 to 64, default 1)\n"
    "  --timeout SECONDS  fail a file whose decoding takes longer\n"
    "  --max-memory SIZE  fail a file whose decoding needs more memory (K, M, G)\n"
    "  --templates DIR    take .ftt templates from DIR\n"
    "  --extract-sound    also write a region file's attached sound as NAME.wav\n"
    "  --manifest FILE    write one JSON line per input to FILE\n"
    "  --info             print the information of each input as JSON lines\n"
    "  -q, --quiet        print only errors\n"
    "  -v, --verbose      print more detail\n"
    "  -h, --help         show this help\n"
    "  --version          show the version numbers\n"
    "\n"
    "Exit status: 0 = every input converted or skipped, 1 = an input failed,\n"
    "2 = interrupted, 64 = wrong usage\n";

namespace {

// Accepts a whole decimal number from 1 to 4096. On failure *value keeps what it held, as in the
// two parsers below.
bool parse_count(const char *text, unsigned *value) {
    if (!*text) return false;
    char *end = nullptr;
    // The strto functions set errno on a range error but never clear it, so an old error would
    // otherwise look like a failure here.
    errno = 0;
    const unsigned long parsed = strtoul(text, &end, 10);
    // The minus sign is tested because strtoul accepts one and wraps the result into the unsigned
    // range. *end refuses trailing text such as "4x".
    if (errno || *end || text[0] == '-' || parsed < 1 || parsed > 4096) return false;
    *value = static_cast<unsigned>(parsed);
    return true;
}

// Fractions and exponents are accepted, so "0.5" and "1e3" both pass.
bool parse_seconds(const char *text, double *value) {
    if (!*text) return false;
    char *end = nullptr;
    errno = 0;
    const double parsed = strtod(text, &end);
    // strtod also reads "nan" and "inf". NaN compares false with both limits, so only isfinite
    // refuses it.
    if (errno || *end || !std::isfinite(parsed) || parsed <= 0 || parsed > 1e7) return false;
    *value = parsed;
    return true;
}

// A byte count with an optional K, M or G (powers of 1024), e.g. "512M".
bool parse_size(const char *text, uint64_t *value) {
    // strtoull would turn "-1" into the largest 64-bit value instead of failing.
    if (!*text || text[0] == '-') return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long long parsed = strtoull(text, &end, 10);
    if (errno || end == text || parsed == 0) return false;
    unsigned shift = 0;
    if (*end) {
        switch (*end) {
        case 'k': case 'K': shift = 10; break;
        case 'm': case 'M': shift = 20; break;
        case 'g': case 'G': shift = 30; break;
        default: return false;
        }
        // One B may follow the unit, so "2G" and "2GB" are equal. "2GiB" fails on the "i", and
        // "2B" has already failed in the switch.
        ++end;
        if (*end == 'B' || *end == 'b') ++end;
        if (*end) return false;
    }
    // Tested before shifting, since the shift would silently drop high bits. For G the limit is
    // 17179869183: one more, shifted by 30, would be 2^64.
    if (parsed > (UINT64_MAX >> shift)) return false;
    *value = static_cast<uint64_t>(parsed) << shift;
    return true;
}

}  // namespace

// Fills *settings as it goes, so after any outcome other than Run the record may be partly
// changed. *message is written only together with Usage. When an option is repeated, the last
// value wins.
ParseOutcome parse_arguments(int argc, char **argv, Settings *settings, std::string *message) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        // A lone "-" is an input, not an option. It still means standard input after "--", so a
        // file of that name has to be given as "./-".
        if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
            settings->inputs.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = argument, value;
        bool hasValue = false;
        // The first "=" splits the argument, so "--manifest=a=b" has the value "a=b".
        const size_t equals = argument.find('=');
        if (argument.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
            hasValue = true;
        } else if (argument.size() > 2 && argument[1] != '-' && (argument[1] == 'o' || argument[1] == 'j')) {
            name = argument.substr(0, 2);  // -oDIR, -j4
            value = argument.substr(2);
            hasValue = true;
        }
        const bool takesValue = name == "-o" || name == "-j" || name == "--timeout" || name == "--max-memory" ||
                                name == "--templates" || name == "--manifest" || name == "--output" ||
                                name == "--jobs" || name == "--threads";
        // hasValue, not an empty value, decides this: "--output=" has a value, the empty one, and
        // must not swallow the next argument.
        if (takesValue && !hasValue) {
            if (i + 1 >= argc) {
                *message = "option " + name + " needs a value";
                return ParseOutcome::Usage;
            }
            // The next argument is taken whatever it looks like, which is what lets "-o -" work.
            value = argv[++i];
        } else if (!takesValue && hasValue) {
            *message = "option " + name + " takes no value";
            return ParseOutcome::Usage;
        }
        // Returns at once, so help and version need no input and later arguments go unchecked. A
        // wrong option placed earlier is still reported first.
        if (name == "-h" || name == "--help") return ParseOutcome::Help;
        if (name == "--version") return ParseOutcome::Version;
        if (name == "-o" || name == "--output") {
            if (value.empty()) {
                *message = "option -o needs a directory or -";
                return ParseOutcome::Usage;
            }
            settings->outputDirectory = value;
        } else if (name == "-j" || name == "--jobs") {
            if (!parse_count(value.c_str(), &settings->jobs)) {
                *message = "-j needs a whole number from 1 to 4096, not \"" + value + "\"";
                return ParseOutcome::Usage;
            }
        } else if (name == "--threads") {
            // parse_count allows up to 4096, so the tighter limit of 64 is applied here.
            if (!parse_count(value.c_str(), &settings->threads) || settings->threads > 64) {
                *message = "--threads needs a whole number from 1 to 64, not \"" + value + "\"";
                return ParseOutcome::Usage;
            }
        } else if (name == "--timeout") {
            if (!parse_seconds(value.c_str(), &settings->timeoutSeconds)) {
                *message = "--timeout needs a positive number of seconds, not \"" + value + "\"";
                return ParseOutcome::Usage;
            }
        } else if (name == "--max-memory") {
            if (!parse_size(value.c_str(), &settings->maxMemoryBytes)) {
                *message = "--max-memory needs a size such as 512M or 2G, not \"" + value + "\"";
                return ParseOutcome::Usage;
            }
        } else if (name == "--templates") {
            if (value.empty()) {
                *message = "--templates needs a directory";
                return ParseOutcome::Usage;
            }
            settings->templateDirectory = value;
        } else if (name == "--manifest") {
            if (value.empty()) {
                *message = "--manifest needs a file name";
                return ParseOutcome::Usage;
            }
            settings->manifestPath = value;
        } else if (name == "--overwrite") {
            settings->overwrite = true;
        } else if (name == "--info") {
            settings->info = true;
        } else if (name == "--extract-sound") {
            settings->extractSound = true;
        } else if (name == "-q" || name == "--quiet") {
            settings->verbosity = Verbosity::Quiet;
        } else if (name == "-v" || name == "--verbose") {
            settings->verbosity = Verbosity::Verbose;
        } else {
            *message = "unknown option " + argument;
            return ParseOutcome::Usage;
        }
    }
    if (settings->inputs.empty()) {
        *message = "no input given";
        return ParseOutcome::Usage;
    }
    // parse_count never stores 0, so 0 means that no -j was given. sysconf returns -1 on failure,
    // which falls back to one job.
    if (settings->jobs == 0) {
        const long cores = sysconf(_SC_NPROCESSORS_ONLN);
        settings->jobs = cores > 0 ? static_cast<unsigned>(cores) : 1;
    }
    int standardInputs = 0;
    for (const std::string &input : settings->inputs)
        if (input == "-") ++standardInputs;
    if (standardInputs > 1) {
        *message = "standard input (-) can be read only once";
        return ParseOutcome::Usage;
    }
    // Counts the arguments as given; whether the single input is a directory is not examined here.
    if (settings->outputDirectory == "-" && settings->inputs.size() != 1) {
        *message = "-o - writes one picture: give exactly one input file";
        return ParseOutcome::Usage;
    }
    // With --info no picture is written, so standard input is then allowed without -o -.
    if (standardInputs && !settings->info && settings->outputDirectory != "-") {
        *message = "standard input (-) is converted only to standard output (-o -)";
        return ParseOutcome::Usage;
    }
    if (settings->outputDirectory == "-" && settings->extractSound) {
        *message = "--extract-sound needs a place for the sound: it cannot be used with -o -";
        return ParseOutcome::Usage;
    }
    if (settings->info && settings->outputDirectory == "-") {
        *message = "--info prints to standard output already: -o - is not needed";
        return ParseOutcome::Usage;
    }
    return ParseOutcome::Run;
}
