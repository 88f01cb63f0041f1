// What one run of ifsconvert was asked to do, as parsed from its command line.
#ifndef IFSCONVERT_SETTINGS_H
#define IFSCONVERT_SETTINGS_H

#include <cstdint>
#include <string>
#include <vector>

enum class Verbosity { Quiet, Normal, Verbose };

struct Settings {
    std::vector<std::string> inputs;  // files, directories, or "-" for standard input
    std::string outputDirectory;      // -o DIR; "-" for standard output; empty: beside each input
    std::string templateDirectory;    // --templates DIR; empty: beside each input
    std::string manifestPath;         // --manifest FILE; empty: none
    unsigned jobs = 0;                // -j N; 0 until parsed: the number of online cores
    unsigned threads = 1;             // --threads N: decoding threads within each file
    double timeoutSeconds = 0;        // --timeout SECONDS; 0: none
    uint64_t maxMemoryBytes = 0;      // --max-memory SIZE; 0: no limit
    bool overwrite = false;
    bool info = false;
    bool extractSound = false;
    Verbosity verbosity = Verbosity::Normal;
};

enum class ParseOutcome { Run, Help, Version, Usage };

// Fills *settings from argv; on Usage, *message says what was wrong.
ParseOutcome parse_arguments(int argc, char **argv, Settings *settings, std::string *message);

extern const char *const kUsageText;

const int kExitSuccess = 0;
const int kExitFailed = 1;
const int kExitInterrupted = 2;
const int kExitUsage = 64;

#endif
