// Argument grammar: every run compares the exact standard output, standard
// error and exit status. None of these inputs exist, so any case that reaches
// the library would show up as an open failure.
#include <gtest/gtest.h>

#include "run_tool.h"
#include "support/test_files.h"

namespace {

// One command line and the complete answer expected for it; the loop puts kBanner in front of out,
// while err is compared as it stands.
struct ArgumentCase {
    std::vector<std::string> arguments;
    std::string out;  // after the banner
    std::string err;
    int status;
};

const std::string kVersionText = "ifsdecode     1.0\nlibifsdecode  1.2\n";
const std::string kNotFif1 = "Error -2: The input file \"";
const std::string kNotFif2 =
    "\" does not have the extension .fif.\n"
    "  Only files whose names end in .fif (any upper/lower case) are accepted.\n";

// The message brings its own line break, so the one added here makes an empty line before the
// usage text.
std::string usage_error(const std::string &message) { return message + "\n" + kUsageText; }
std::string not_fif(const std::string &name) { return kNotFif1 + name + kNotFif2; }
// Takes the input name as it was typed: for a.fif and A.FIF the message quotes a.fif.
std::string same_file(const std::string &name) {
    return "Error: input and output are the same file (\"" + name +
           "\").\n  Choose a different output name, e.g. one ending in .png.\n";
}

}  // namespace

// Runs each case in a new empty folder. Help and version end with 0, a refused extension with 2
// and the other errors with 64. Options are accepted in either letter case, but only as whole
// words: --help2 is unknown, while "-" and "/?x" count as file names. Arguments are taken from
// left to right, so a third name is refused before a later -h is reached.
TEST(ToolArguments, ExactOutputForEveryParsingRule) {
    const std::vector<ArgumentCase> cases = {
        {{}, "", usage_error("Error: no input file given.\n"), 64},
        {{"--help"}, kUsageText, "", 0},
        {{"--HELP"}, kUsageText, "", 0},
        {{"-H"}, kUsageText, "", 0},
        {{"/?"}, kUsageText, "", 0},
        {{"--version"}, kVersionText, "", 0},
        {{"-V"}, kVersionText, "", 0},
        // Help and version act as soon as they are met.
        {{"a.fif", "-h"}, kUsageText, "", 0},
        {{"a.fif", "b.png", "--version"}, kVersionText, "", 0},
        {{"a", "b", "c", "-h"}, "", usage_error("Error: too many arguments (\"c\").\n"), 64},
        {{"-h", "-x"}, kUsageText, "", 0},
        {{"-x"}, "", usage_error("Error: unknown option \"-x\".\n"), 64},
        {{"a.fif", "--infos"}, "", usage_error("Error: unknown option \"--infos\".\n"), 64},
        {{"--help2"}, "", usage_error("Error: unknown option \"--help2\".\n"), 64},
        {{"/?x"}, "", not_fif("/?x"), 2},
        {{"-"}, "", not_fif("-"), 2},
        {{""}, "", usage_error("Error: empty file name given as argument 1.\n"), 64},
        {{"a.fif", ""}, "", usage_error("Error: empty file name given as argument 2.\n"), 64},
        {{"a", "b", ""}, "", usage_error("Error: empty file name given as argument 3.\n"), 64},
        {{"-i"}, "", usage_error("Error: no input file given.\n"), 64},
        {{"--INFO", "a.fif", "b.png"}, "", usage_error("Error: --info does not take an output file (\"b.png\").\n"), 64},
        {{"a.fif", "b.png", "-I"}, "", usage_error("Error: --info does not take an output file (\"b.png\").\n"), 64},
        // The tool's own extension check in conversion mode; the library is not called.
        {{"a.fi"}, "", not_fif("a.fi"), 2},
        {{".fif"}, "", not_fif(".fif"), 2},
        {{"a.fif "}, "", not_fif("a.fif "), 2},
        {{"a.fif", "A.FIF"}, "", same_file("a.fif"), 64},
        {{"dir/Pic.FiF", "DIR/pic.fif"}, "", same_file("dir/Pic.FiF"), 64},
    };
    for (const ArgumentCase &c : cases) {
        TempDir dir;
        // The brackets make empty arguments and trailing spaces visible in the trace: "a.fif "
        // appears as [a.fif ] and an empty argument as [].
        std::string joined;
        for (const std::string &a : c.arguments) joined += "[" + a + "] ";
        SCOPED_TRACE(joined);
        ToolRun run = run_tool(dir.path, c.arguments);
        EXPECT_EQ(run.out, kBanner + c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.status, c.status);
    }
}
