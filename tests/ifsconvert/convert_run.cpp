/*
 * Runs a command-line program as a child process with its three standard streams tied to files,
 * and hands back its exit status and output. Starting and finishing are separate steps, so a
 * caller can act while the child runs; run_convert joins them for the plain case. Around this
 * stand helpers that build a folder tree from the sample files, list what a run left in it, and
 * split or parse the printed text. The expected PNG for a picture comes from running a second tool
 * through the same path.
 */
#include "convert_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

// Walks the tree depth first and stores paths relative to the root. Folders themselves are not
// stored, so an empty one leaves no trace, and one that cannot be opened adds nothing.
void collect(const std::string &root, const std::string &relative, std::vector<std::string> *names) {
    const std::string directory = relative.empty() ? root : root + "/" + relative;
    DIR *handle = opendir(directory.c_str());
    if (!handle) return;
    while (dirent *item = readdir(handle)) {
        const std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        const std::string below = relative.empty() ? name : relative + "/" + name;
        struct stat info;
        // lstat does not follow symbolic links, so a link to a folder is listed as a name and
        // cannot lead the walk in circles. An entry that vanished since readdir is skipped.
        if (lstat((root + "/" + below).c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode))
            collect(root, below, names);
        else
            names->push_back(below);
    }
    closedir(handle);
}

// Makes each parent in turn: "/t/a/b" gives "/t", "/t/a" and then the whole path. The search
// starts at 1 to pass over the leading slash. Results are ignored because existing folders are
// expected, so a real failure shows only when something is written there.
void make_dirs(const std::string &path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0777);
    mkdir(path.c_str(), 0777);
}

}  // namespace

std::string sample_path(const std::string &name) { return std::string(IFSDECODE_SOURCE_DIR) + "/samples/" + name; }

// Returns while the child may still be running. The caller must pass the same two paths to
// finish_convert, which waits for the child and removes the files.
pid_t start_convert(const RunRequest &request, const std::string &outPath, const std::string &errPath) {
    // finish_convert builds this name again to delete the file, so the suffix must be the same in
    // both.
    std::string inputPath = outPath + ".stdin";
    write_file(inputPath, request.input);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The folder changes before the files are opened, so relative stream paths or a relative
        // program path would be looked up in the new folder. Here and below _exit is used because
        // exit would run the parent's exit handlers and flush its copied buffers.
        if (!request.directory.empty() && chdir(request.directory.c_str()) != 0) _exit(126);
        const int in = open(inputPath.c_str(), O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // putenv keeps the pointer instead of copying the text. The strings belong to the request,
        // which stays alive until execv replaces the process.
        for (const std::string &setting : request.environment) putenv(const_cast<char *>(setting.c_str()));
        // Zero means no limit. The limit holds for each file the child writes, its redirected
        // output and error files included.
        if (request.fileSizeLimit) {
            rlimit limit;
            limit.rlim_cur = limit.rlim_max = request.fileSizeLimit;
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(request.program.c_str()));
        for (const std::string &argument : request.arguments) argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        // execv does not search PATH, and returns only when it fails; the child then ends with
        // 127, against 126 for a failed setup.
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

ConvertRun finish_convert(pid_t pid, const std::string &outPath, const std::string &errPath) {
    int status = 0;
    // The output files are read only after the child has ended, so their content is complete.
    waitpid(pid, &status, 0);
    ConvertRun run;
    // An exit status lies between 0 and 255, so -1 can only mean that the child did not exit
    // normally, for example because a signal ended it.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = read_file(outPath);
    run.err = text_of(read_file(errPath));
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    unlink((outPath + ".stdin").c_str());
    return run;
}

ConvertRun run_convert(const RunRequest &request) {
    char pattern[] = "/tmp/ifsconvert_run_XXXXXX";
    // The empty file reserves a unique name, and the stream files add their suffixes to it. It is
    // deleted last, so a run going on at the same time cannot be given the same base.
    const int fd = mkstemp(pattern);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    const std::string base = pattern;
    const pid_t pid = start_convert(request, base + ".out", base + ".err");
    ConvertRun run = finish_convert(pid, base + ".out", base + ".err");
    unlink(base.c_str());
    return run;
}

// Kept in byte order, the order list_files returns, so the two can be compared directly. The
// video, the damaged file, the text file and the template that make_tree also writes are left out.
const std::vector<std::string> kTreePictures = {"a.fif", "deep/x/y/grey.Fif", "sounds/noext", "sub/a.FIF",
                                                "sub/region_template.fif"};

void make_tree(const std::string &root) {
    for (const char *folder : {"sub", "sounds", "deep/x/y"}) make_dirs(root + "/" + folder);
    write_file(root + "/a.fif", read_file(sample_path("fixed_coarse.fif")));
    write_file(root + "/sub/a.FIF", read_file(sample_path("fixed_fine.fif")));
    write_file(root + "/sub/region_template.fif", read_file(sample_path("region_template.fif")));
    write_file(root + "/sub/clouds.ftt", read_file(sample_path("clouds.ftt")));
    write_file(root + "/sounds/noext", read_file(sample_path("region_sound.fif")));
    write_file(root + "/deep/x/y/grey.Fif", read_file(sample_path("progressive_grey.fif")));
    write_file(root + "/video.fif", read_file(sample_path("video_poem.fif")));
    Bytes damaged = read_file(sample_path("progressive_colour.fif"));
    // Keeps the first quarter, so the start of the file is intact and the rest is missing.
    damaged.resize(damaged.size() / 4);
    write_file(root + "/damaged.fif", damaged);
    write_file(root + "/notes.txt", std::string("not a picture\n"));
}

std::vector<std::string> list_files(const std::string &root) {
    std::vector<std::string> names;
    collect(root, "", &names);
    // readdir gives no fixed order; sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> leftover_temporaries(const std::string &root) {
    std::vector<std::string> found;
    // The names are relative, so a hidden file at the top has no slash before its dot and needs
    // the test on the first character.
    for (const std::string &name : list_files(root))
        if (name.find(".tmp") != std::string::npos || name.find("/.") != std::string::npos || name[0] == '.')
            found.push_back(name);
    return found;
}

// A newline ends a line and does not start another: "a\n\nb\n" gives "a", "" and "b", and empty
// text gives no lines.
std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Reads one object into name and text pairs: strings are unescaped, while numbers, literals and
// nested values keep their raw text. Malformed input gives an empty map, and so does "{}". A
// repeated name keeps its last value but appears in the order list each time.
std::map<std::string, std::string> parse_json_line(const std::string &line, std::vector<std::string> *order) {
    std::map<std::string, std::string> members;
    size_t i = 0;
    auto skip = [&]() {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    };
    // Expects i on the opening quote and leaves it just past the closing one; a missing quote at
    // either end returns false.
    auto string_at = [&](std::string *value) {
        if (i >= line.size() || line[i] != '"') return false;
        ++i;
        value->clear();
        while (i < line.size() && line[i] != '"') {
            if (line[i] == '\\' && i + 1 < line.size()) {
                const char c = line[++i];
                if (c == 'n')
                    *value += '\n';
                else if (c == 't')
                    *value += '\t';
                else if (c == 'u' && i + 4 < line.size()) {
                    *value += static_cast<char>(strtol(line.substr(i + 1, 4).c_str(), nullptr, 16));
                    // Moves to the last of the four digits; the increment at the end of the loop
                    // steps past it.
                    i += 4;
                } else
                    *value += c;
            } else {
                *value += line[i];
            }
            ++i;
        }
        if (i >= line.size()) return false;
        ++i;
        return true;
    };
    skip();
    if (i >= line.size() || line[i++] != '{') return {};
    for (;;) {
        skip();
        if (i < line.size() && line[i] == '}') return members;
        std::string name, value;
        if (!string_at(&name)) return {};
        skip();
        if (i >= line.size() || line[i++] != ':') return {};
        skip();
        if (i < line.size() && line[i] == '"') {
            if (!string_at(&value)) return {};
        } else if (i < line.size() && (line[i] == '{' || line[i] == '[')) {
            // A nested value: kept as its raw text.
            int depth = 0;
            // Brackets inside strings must not change the depth, and an escaped quote must not end
            // the string.
            bool quoted = false;
            const size_t start = i;
            for (; i < line.size(); ++i) {
                const char c = line[i];
                if (quoted) {
                    if (c == '\\') ++i;
                    else if (c == '"') quoted = false;
                } else if (c == '"') {
                    quoted = true;
                } else if (c == '{' || c == '[') {
                    ++depth;
                } else if ((c == '}' || c == ']') && --depth == 0) {
                    // Steps past the closing bracket so that the raw text includes it, as in
                    // "[1,2]".
                    ++i;
                    break;
                }
            }
            value = line.substr(start, i - start);
        } else {
            const size_t start = i;
            while (i < line.size() && line[i] != ',' && line[i] != '}') ++i;
            value = line.substr(start, i - start);
            while (!value.empty() && value.back() == ' ') value.pop_back();
        }
        members[name] = value;
        if (order) order->push_back(name);
        skip();
        if (i < line.size() && line[i] == ',') {
            ++i;
            continue;
        }
        if (i < line.size() && line[i] == '}') {
            ++i;
            skip();
            // Anything but blanks after the closing brace makes the whole line count as malformed.
            return i == line.size() ? members : std::map<std::string, std::string>();
        }
        return {};
    }
}

// Decodes a copy inside the work folder, so nothing is written beside the input. A tool run that
// fails gives empty bytes.
Bytes ifsdecode_png(const std::string &input, const std::string &work) {
    make_dirs(work);
    const std::string base = input.substr(input.rfind('/') + 1);
    std::string name = base;
    // The length test asks for at least one character before the extension. The comparison ignores
    // case, so "grey.Fif" stays as it is and "noext" becomes "noext.fif".
    if (name.size() < 5 || strcasecmp(name.c_str() + name.size() - 4, ".fif") != 0) name += ".fif";
    // The template travels with the copy.
    write_file(work + "/" + name, read_file(input));
    const std::string folder = input.substr(0, input.rfind('/'));
    if (file_exists(folder + "/clouds.ftt")) write_file(work + "/clouds.ftt", read_file(folder + "/clouds.ftt"));
    RunRequest request;
    request.program = IFSDECODE_TOOL_PATH;
    request.arguments = {work + "/" + name, work + "/expected.png"};
    const ConvertRun run = run_convert(request);
    if (run.status != 0) return Bytes();
    Bytes png = read_file(work + "/expected.png");
    // Removed so that a later call with the same folder cannot read this picture as its own
    // result.
    unlink((work + "/expected.png").c_str());
    return png;
}

std::string text_of(const Bytes &bytes) { return std::string(bytes.begin(), bytes.end()); }
