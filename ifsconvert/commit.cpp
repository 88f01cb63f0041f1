// Atomic commits through a temporary file and rename.
#include "commit.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

std::string directory_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Moves temporary to path unless path exists. renameat2 with NOREPLACE where
// the file system has it; otherwise a hard link, which refuses an existing
// name the same way, and the temporary name removed.
CommitResult rename_no_replace(const std::string &temporary, const std::string &path, std::string *error) {
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return CommitResult::Written;
    if (errno == EEXIST) return CommitResult::Exists;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        *error = strerror(errno);
        return CommitResult::Failed;
    }
    if (link(temporary.c_str(), path.c_str()) == 0) {
        unlink(temporary.c_str());
        return CommitResult::Written;
    }
    if (errno == EEXIST) return CommitResult::Exists;
    *error = strerror(errno);
    return CommitResult::Failed;
}

}  // namespace

#ifdef IFSCONVERT_TEST_HOOKS
// IFSCONVERT_TEST_HOOK=delay:MS makes every worker wait MS milliseconds when
// it starts; crash:TEXT or hang:TEXT makes it die of SIGSEGV or stop for good
// when the temporary file of an output whose path contains TEXT is complete,
// the moment when a partial output could be left behind; plant:TEXT puts an
// empty file at that output then, as another writer would.
void apply_test_hook(const char *stage, const std::string &path) {
    const char *hook = getenv("IFSCONVERT_TEST_HOOK");
    if (!hook) return;
    const std::string text = hook;
    if (strcmp(stage, "start") == 0) {
        if (text.compare(0, 6, "delay:") == 0) usleep(static_cast<useconds_t>(atoi(text.c_str() + 6)) * 1000u);
        return;
    }
    if (text.compare(0, 6, "crash:") == 0 && path.find(text.substr(6)) != std::string::npos) {
        signal(SIGSEGV, SIG_DFL);  // past any handler a sanitizer installed
        raise(SIGSEGV);
    }
    if (text.compare(0, 5, "hang:") == 0 && path.find(text.substr(5)) != std::string::npos)
        for (;;) pause();
    // Another writer's file at the output, just before the rename.
    if (text.compare(0, 6, "plant:") == 0 && path.find(text.substr(6)) != std::string::npos) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) close(fd);
    }
}
#endif

std::string temporary_name(const std::string &path, pid_t worker, int slot) {
    return directory_of(path) + "/.ifsconvert-" + std::to_string(worker) + "-" + std::to_string(slot) + ".tmp";
}

bool write_all(int fd, const uint8_t *data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool make_directories(const std::string &directory, std::string *error) {
    struct stat info;
    if (directory.empty() || stat(directory.c_str(), &info) == 0) {
        if (directory.empty() || S_ISDIR(info.st_mode)) return true;
        *error = "\"" + directory + "\" is not a directory";
        return false;
    }
    const std::string parent = directory_of(directory);
    if (parent != directory && parent != "." && !make_directories(parent, error)) return false;
    if (mkdir(directory.c_str(), 0777) == 0 || (errno == EEXIST && stat(directory.c_str(), &info) == 0 &&
                                                 S_ISDIR(info.st_mode)))
        return true;
    *error = "cannot create the directory \"" + directory + "\": " + strerror(errno);
    return false;
}

CommitResult commit_file(const std::string &path, const uint8_t *data, size_t size, bool overwrite, int slot,
                         std::string *error) {
    if (!make_directories(directory_of(path), error)) return CommitResult::Failed;
    const std::string temporary = temporary_name(path, getpid(), slot);
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0 && errno == EEXIST) {
        // Left by an earlier run whose worker had the same process id.
        unlink(temporary.c_str());
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    }
    if (fd < 0) {
        *error = "cannot create \"" + temporary + "\": " + strerror(errno);
        return CommitResult::Failed;
    }
    const bool written = write_all(fd, data, size) && fsync(fd) == 0;
    const int writeErrno = errno;
    if (close(fd) != 0 || !written) {
        *error = "cannot write \"" + path + "\": " + strerror(written ? errno : writeErrno);
        unlink(temporary.c_str());
        return CommitResult::Failed;
    }
#ifdef IFSCONVERT_TEST_HOOKS
    apply_test_hook("written", path);
#endif
    CommitResult result = CommitResult::Written;
    if (overwrite) {
        if (rename(temporary.c_str(), path.c_str()) != 0) {
            *error = "cannot rename to \"" + path + "\": " + strerror(errno);
            result = CommitResult::Failed;
        }
    } else {
        result = rename_no_replace(temporary, path, error);
        if (result == CommitResult::Failed) *error = "cannot rename to \"" + path + "\": " + *error;
    }
    if (result != CommitResult::Written) unlink(temporary.c_str());
    return result;
}
