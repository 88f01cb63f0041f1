// Running the built ifsconvert (and ifsdecode) for the tests: arguments,
// extra environment, bytes on standard input; captured output and status.
// Also the generated input tree, a reader for flat JSON lines, and a check
// for leftover temporary files.
#ifndef IFSCONVERT_TESTS_CONVERT_RUN_H
#define IFSCONVERT_TESTS_CONVERT_RUN_H

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "support/test_files.h"

struct ConvertRun {
    Bytes out;
    std::string err;
    int status;  // exit status, or -1 when the program did not exit normally
};

struct RunRequest {
    std::string program = IFSCONVERT_PATH;
    std::vector<std::string> arguments;
    std::string directory;                  // working directory
    std::vector<std::string> environment;   // NAME=VALUE added to the current one
    Bytes input;                            // standard input (empty: /dev/null)
    unsigned long fileSizeLimit = 0;        // bytes per written file (ulimit -f), 0: none
};

ConvertRun run_convert(const RunRequest &request);

// Starts the program without waiting; finish_convert collects it.
pid_t start_convert(const RunRequest &request, const std::string &outPath, const std::string &errPath);
ConvertRun finish_convert(pid_t pid, const std::string &outPath, const std::string &errPath);

std::string sample_path(const std::string &name);

// Writes the tree every folder test converts, under root:
//   a.fif                   fixed profile
//   sub/a.FIF               fixed profile: same base name, upper case
//   sub/region_template.fif region profile with sub/clouds.ftt
//   sounds/noext            region profile with a sound, no extension
//   deep/x/y/grey.Fif       progressive
//   video.fif               fractal video (fails: not converted)
//   damaged.fif             truncated progressive file (fails: damaged)
//   notes.txt               not a picture
void make_tree(const std::string &root);

// The pictures of make_tree that convert, relative to root.
extern const std::vector<std::string> kTreePictures;

// Every file below root, relative to it, sorted.
std::vector<std::string> list_files(const std::string &root);

// Names below root that look like temporary files of a commit.
std::vector<std::string> leftover_temporaries(const std::string &root);

// One flat JSON object: member name -> raw value text (strings unescaped,
// numbers, true/false/null as written). Empty map when the line is not one.
std::map<std::string, std::string> parse_json_line(const std::string &line, std::vector<std::string> *order = nullptr);
std::vector<std::string> split_lines(const std::string &text);

// The PNG that ifsdecode writes for the input (copied to a .fif name first
// when it has none, with its templates beside it).
Bytes ifsdecode_png(const std::string &input, const std::string &work);

std::string text_of(const Bytes &bytes);

#endif
