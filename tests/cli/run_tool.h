// Runs the built ifsdecode executable in a given working directory and
// captures its standard output, standard error and exit status.
#ifndef IFSDECODE_TESTS_RUN_TOOL_H
#define IFSDECODE_TESTS_RUN_TOOL_H

#include <string>
#include <vector>

struct ToolRun {
    std::string out;
    std::string err;
    int status;  // exit status, or -1 when the tool did not exit normally
};

// With `mergeStreams` both streams go to one file, in the order the tool
// wrote them, and everything lands in `out`.
ToolRun run_tool(const std::string &workingDirectory, const std::vector<std::string> &arguments,
                 bool mergeStreams = false);

// The banner block that opens every run's standard output.
extern const std::string kBanner;
// The usage text printed by --help and after usage errors.
extern const std::string kUsageText;

#endif
