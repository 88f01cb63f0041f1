/*
 * Runs the tool as a child process whose output streams go to files in a temporary folder, waits
 * for it to end, and then reads the files back into the result. Files, unlike pipes, need no
 * draining while the parent waits, so long output cannot stall the child.
 */
#include "run_tool.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/test_files.h"

const std::string kBanner = "ifsdecode v1.0 / libifsdecode v1.2 - fractal image to PNG converter\n\n";

const std::string kUsageText =
    "Usage:\n"
    "  ifsdecode <input.fif> [output.png]   convert a FIF file to PNG\n"
    "  ifsdecode <input.fif> --info         show information about a FIF file\n"
    "  ifsdecode --help                     show this help\n"
    "  ifsdecode --version                  show the version numbers\n"
    "\n"
    "If output.png is omitted, the input file name is used with the extension\n"
    ".png. If the output ends with / or \\ it is used as a directory.\n"
    "\n"
    "Exit codes: 0 = success, 1..12 = library error code, 64 = wrong usage\n";

namespace {
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

ToolRun run_tool(const std::string &workingDirectory, const std::vector<std::string> &arguments,
                 bool mergeStreams) {
    TempDir capture;
    const std::string outPath = capture.file("stdout");
    const std::string errPath = capture.file("stderr");
    // These pointers refer to the buffers of `program` and `copies`, so neither may change or go
    // away before execv. The copies exist because execv takes non-const strings.
    std::vector<char *> argv;
    std::string program = IFSDECODE_TOOL_PATH;
    argv.push_back(program.data());
    std::vector<std::string> copies(arguments);
    for (std::string &a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Sharing one descriptor also shares its file offset, so the two streams follow each other
        // instead of overwriting.
        int err = mergeStreams ? out : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(workingDirectory.c_str()) != 0)
            _exit(127);
        execv(argv[0], argv.data());
        // A failed setup or exec shows up as status 127, not as an exception. _exit skips the exit
        // handlers and stdio buffers inherited from the parent.
        _exit(127);
    }
    int raw = 0;
    if (waitpid(child, &raw, 0) != child) throw std::runtime_error("waitpid failed");
    ToolRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = slurp(outPath);
    run.err = slurp(errPath);
    return run;
}
