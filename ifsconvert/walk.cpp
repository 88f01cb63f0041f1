// Directory walk and recognition by content.
#include "walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ascii_text.h"
#include "ifsdecode.h"

namespace {

// The kind of the file's first bytes, 0 when it cannot be read.
int32_t classify_path(const std::string &path) {
    // O_NOCTTY keeps a terminal device from becoming the controlling terminal, and O_CLOEXEC keeps
    // the descriptor out of programs started by exec.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return 0;
    uint8_t head[8];
    size_t got = 0;
    // A read may deliver fewer bytes than asked or be interrupted, so it is repeated until eight
    // are there. End of file or an error ends the loop, and a shorter file is classified by the
    // bytes it has.
    while (got < sizeof head) {
        const ssize_t n = read(fd, head + got, sizeof head - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    return ifsdecode_classify(head, got);
}

// Adds a slash only where one is missing: "in/" and "a.fif" give "in/a.fif", not "in//a.fif".
std::string join_path(const std::string &directory, const std::string &name) {
    if (directory.empty()) return name;
    if (directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

// Goes depth first. root stays the same at every level while relative grows, which gives each
// entry its path below the input. The first unreadable directory ends the whole walk with false,
// and entries already appended stay in the vector.
bool walk_directory(const std::string &root, const std::string &relative, size_t inputIndex,
                    std::vector<Entry> *entries, std::string *error) {
    const std::string directory = relative.empty() ? root : join_path(root, relative);
    DIR *handle = opendir(directory.c_str());
    if (!handle) {
        *error = "cannot read the directory \"" + directory + "\": " + strerror(errno);
        return false;
    }
    // All names are read and the handle closed before any recursion, so a deep tree does not hold
    // one open directory per level. Sorting makes the order independent of what readdir returns.
    std::vector<std::string> names;
    while (dirent *item = readdir(handle)) {
        if (strcmp(item->d_name, ".") == 0 || strcmp(item->d_name, "..") == 0) continue;
        names.push_back(item->d_name);
    }
    closedir(handle);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        const std::string below = relative.empty() ? name : relative + "/" + name;
        const std::string path = join_path(root, below);
        struct stat info;
        // lstat shows a link as a link, which the test below needs. A name that vanished since the
        // listing is passed over.
        if (lstat(path.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            if (!walk_directory(root, below, inputIndex, entries, error)) return false;
            continue;
        }
        // A link counts as the file it names; links to directories are left
        // alone, so a loop of links cannot make the walk endless.
        if (S_ISLNK(info.st_mode) && (stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode))) continue;
        // For a link, info now describes the target, so this test and the size below apply to that
        // file. Pipes, sockets and devices drop out before classify_path would open them.
        if (!S_ISREG(info.st_mode)) continue;
        Entry entry;
        entry.path = path;
        entry.relative = below;
        entry.inputIndex = inputIndex;
        entry.named = false;
        entry.bytes = static_cast<uint64_t>(info.st_size);
        entry.kind = classify_path(path);
        // An unreadable file has kind 0, not UNKNOWN, so it still counts as a picture unless its
        // name is a template's.
        entry.picture = !is_template_name(name) && entry.kind != IFSDECODE_KIND_UNKNOWN;
        entries->push_back(entry);
    }
    return true;
}

}  // namespace

bool is_template_name(const std::string &name) {
    // The length is tested first because the pointer is moved back four characters from the end;
    // "A.FTT" is compared from offset 1.
    return name.size() >= 4 && equal_ignoring_case(name.c_str() + name.size() - 4, ".ftt");
}

bool walk_inputs(const std::vector<std::string> &inputs, std::vector<Entry> *entries, std::string *error) {
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string &input = inputs[i];
        struct stat info;
        // stat follows links, so a link to a directory is walked when it is named on the command
        // line, though not when it is met inside a walk.
        if (input != "-" && stat(input.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            if (!walk_directory(input, "", i, entries, error)) return false;
            continue;
        }
        // A named file is decoded whatever it holds, so that the decoder's own
        // message says why it is not a picture; one that cannot be read fails.
        Entry entry;
        entry.path = input;
        entry.inputIndex = i;
        entry.named = true;
        entry.picture = true;
        entry.kind = 0;
        entry.bytes = 0;
        // Standard input and files that stat cannot find keep kind 0 and size 0, and are still
        // appended.
        if (input != "-" && stat(input.c_str(), &info) == 0) {
            entry.bytes = static_cast<uint64_t>(info.st_size);
            entry.kind = classify_path(input);
        }
        entries->push_back(entry);
    }
    return true;
}
