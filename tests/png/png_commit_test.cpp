// Committing a finished stream: through an unnamed or a named temporary file
// (the first where the file system has unnamed files, the second elsewhere;
// both run here), through links, into devices and pipes, and what is left
// when the write fails or the writer is killed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <vector>

#include "support/png_test_util.h"

namespace {

namespace fs = std::filesystem;

std::set<std::string> entries(const std::string &directory) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
    return names;
}

// A stream held in one block, and the same bytes as spans of uneven sizes
// (empty ones among them; thousands of them for a stream of a few hundred
// KiB, more than one write request takes) for the commit from pieces.
struct Stream {
    GrowBuffer buffer = {};
    std::vector<PngSpan> spans;
    explicit Stream(const Bytes &bytes) {
        buffer_append_bytes(&buffer, bytes.data(), bytes.size());
        const uint64_t sizes[] = {0, 1, 7, 300, 0, 2, 1500, 64, 4093};
        for (uint64_t at = 0, k = 0; at < buffer.length; ++k) {
            const uint64_t size = std::min<uint64_t>(sizes[k % 9], buffer.length - at);
            spans.push_back(PngSpan{buffer.data + at, size});
            at += size;
        }
    }
    ~Stream() { buffer_release(&buffer); }
};

// The commit of a stream in one block, or of its spans.
enum class Form { kOneBlock, kSpans };
const Form kForms[] = {Form::kOneBlock, Form::kSpans};
const char *form_name(Form form) { return form == Form::kOneBlock ? "one block" : "spans"; }

int commit_form(const Stream &stream, Form form, const std::string &target, bool *streamed = nullptr,
                PngTemporaryFile kind = PngTemporaryFile::kUnnamedFirst) {
    if (form == Form::kOneBlock) return png_commit_file(&stream.buffer, target.c_str(), streamed, kind);
    return png_commit_spans(stream.spans.data(), stream.spans.size(), target.c_str(), streamed, kind);
}

const Bytes kPayload = {0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5};
const Bytes kOldContent = {'o', 'l', 'd'};

const PngTemporaryFile kTemporaryKinds[] = {PngTemporaryFile::kUnnamedFirst, PngTemporaryFile::kNamedOnly};
const char *kind_name(PngTemporaryFile kind) {
    return kind == PngTemporaryFile::kUnnamedFirst ? "unnamed temporary file" : "named temporary file";
}

int commit(const Stream &stream, const std::string &target, PngTemporaryFile kind, Form form = Form::kOneBlock) {
    return commit_form(stream, form, target, nullptr, kind);
}

TEST(PngCommit, WritesNewFileAndReplacesExistingOne) {
    // A short stream, and one in spans enough for several write requests.
    const Bytes payloads[] = {kPayload, random_bytes(1 << 20, 3, 256)};
    for (PngTemporaryFile kind : kTemporaryKinds) {
        for (Form form : kForms) {
            for (const Bytes &payload : payloads) {
                SCOPED_TRACE(std::string(kind_name(kind)) + ", " + form_name(form) + ", " +
                             std::to_string(payload.size()) + " bytes");
                TempDir dir;
                Stream stream(payload);
                const std::string target = dir.file("out.png");
                EXPECT_EQ(commit(stream, target, kind, form), 0);
                EXPECT_TRUE(read_file(target) == payload);
                write_file(target, kOldContent);
                EXPECT_EQ(commit(stream, target, kind, form), 0);
                EXPECT_TRUE(read_file(target) == payload);
                EXPECT_EQ(entries(dir.path), (std::set<std::string>{"out.png"}));
            }
        }
    }
}

TEST(PngCommit, NewFileGetsOrdinaryPermissions) {
    for (PngTemporaryFile kind : kTemporaryKinds) {
        SCOPED_TRACE(kind_name(kind));
        TempDir dir;
        Stream stream(kPayload);
        for (mode_t mask : {022, 027, 077}) {
            const std::string target = dir.file("mode" + std::to_string(mask) + ".png");
            mode_t previous = umask(mask);
            int code = commit(stream, target, kind);
            umask(previous);
            ASSERT_EQ(code, 0);
            struct stat info = {};
            ASSERT_EQ(stat(target.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask) << "umask " << mask;
        }
    }
}

TEST(PngCommit, ExistingTemporaryNameIsLeftUntouched) {
    for (PngTemporaryFile kind : kTemporaryKinds) {
        SCOPED_TRACE(kind_name(kind));
        TempDir dir;
        Stream stream(kPayload);
        const std::string target = dir.file("out.png");
        // A file of the temporary name, and a link of that name to a victim file.
        write_file(target + ".tmp", kOldContent);
        EXPECT_EQ(commit(stream, target, kind), 0);
        EXPECT_EQ(read_file(target + ".tmp"), kOldContent);
        EXPECT_EQ(read_file(target), kPayload);

        const std::string linked = dir.file("linked.png");
        write_file(dir.file("victim"), kOldContent);
        fs::create_symlink(dir.file("victim"), linked + ".tmp");
        EXPECT_EQ(commit(stream, linked, kind), 0);
        EXPECT_TRUE(fs::is_symlink(linked + ".tmp"));
        EXPECT_EQ(read_file(dir.file("victim")), kOldContent);
        EXPECT_EQ(read_file(linked), kPayload);
        EXPECT_EQ(entries(dir.path),
                  (std::set<std::string>{"out.png", "out.png.tmp", "linked.png", "linked.png.tmp", "victim"}));
    }
}

TEST(PngCommit, LinksAreWrittenThrough) {
    for (PngTemporaryFile kind : kTemporaryKinds) {
        SCOPED_TRACE(kind_name(kind));
        TempDir dir;
        Stream stream(kPayload);
        fs::create_directory(dir.file("pictures"));
        write_file(dir.file("pictures/real.png"), kOldContent);
        fs::create_symlink("pictures/real.png", dir.file("existing.png"));
        fs::create_symlink(dir.file("pictures/new.png"), dir.file("dangling.png"));
        EXPECT_EQ(commit(stream, dir.file("existing.png"), kind), 0);
        EXPECT_EQ(commit(stream, dir.file("dangling.png"), kind), 0);
        EXPECT_EQ(fs::read_symlink(dir.file("existing.png")), "pictures/real.png");
        EXPECT_EQ(fs::read_symlink(dir.file("dangling.png")), dir.file("pictures/new.png"));
        EXPECT_EQ(read_file(dir.file("pictures/real.png")), kPayload);
        EXPECT_EQ(read_file(dir.file("pictures/new.png")), kPayload);
        EXPECT_EQ(entries(dir.path), (std::set<std::string>{"pictures", "existing.png", "dangling.png"}));
        EXPECT_EQ(entries(dir.file("pictures")), (std::set<std::string>{"real.png", "new.png"}));
    }
}

TEST(PngCommit, FailedRenameKeepsTheDirectoryAtTheTarget) {
    TempDir dir;
    Stream stream(kPayload);
    fs::create_directory(dir.file("empty"));
    fs::create_directory(dir.file("full"));
    write_file(dir.file("full/keep.txt"), kOldContent);
    for (const char *name : {"empty", "full"}) {
        EXPECT_EQ(png_commit_file(&stream.buffer, dir.file(name).c_str()), -11) << name;
    }
    EXPECT_TRUE(fs::is_directory(dir.file("empty")));
    EXPECT_TRUE(fs::is_empty(dir.file("empty")));
    EXPECT_EQ(read_file(dir.file("full/keep.txt")), kOldContent);
    EXPECT_EQ(entries(dir.path), (std::set<std::string>{"empty", "full"}));
    EXPECT_EQ(entries(dir.file("full")), (std::set<std::string>{"keep.txt"}));
}

TEST(PngCommit, UnwritablePlacesFail) {
    TempDir dir;
    Stream stream(kPayload);
    write_file(dir.file("file.txt"), kOldContent);
    EXPECT_EQ(png_commit_file(&stream.buffer, dir.file("missing/out.png").c_str()), -11);
    EXPECT_EQ(png_commit_file(&stream.buffer, dir.file("file.txt/out.png").c_str()), -11);
    EXPECT_EQ(entries(dir.path), (std::set<std::string>{"file.txt"}));
    EXPECT_EQ(read_file(dir.file("file.txt")), kOldContent);
}

TEST(PngCommit, ReadOnlyDirectoryFails) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write into read-only directories";
    TempDir dir;
    Stream stream(kPayload);
    const std::string locked = dir.file("locked");
    fs::create_directory(locked);
    write_file(locked + "/out.png", kOldContent);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(png_commit_file(&stream.buffer, (locked + "/out.png").c_str()), -11);
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(entries(locked), (std::set<std::string>{"out.png"}));
    EXPECT_EQ(read_file(locked + "/out.png"), kOldContent);
}

// Runs `body` in a child that may write at most `limit` bytes into any file
// and returns its wait status. `onLimit` is what happens when a write goes
// past it: SIG_IGN makes the write fail, SIG_DFL ends the child by SIGXFSZ,
// and a handler may end it some other way.
int with_file_size_limit(rlim_t limit, void (*onLimit)(int), const std::function<int()> &body) {
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        signal(SIGXFSZ, onLimit);
        struct rlimit bound = {limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &bound) != 0) _exit(100);
        _exit(body());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return status;
}

void kill_self(int) { raise(SIGKILL); }

TEST(PngCommit, FullDiskRemovesTheTemporaryFile) {
    for (PngTemporaryFile kind : kTemporaryKinds) {
        for (Form form : kForms) {
            for (bool existing : {true, false}) {
                SCOPED_TRACE(std::string(kind_name(kind)) + ", " + form_name(form) +
                             (existing ? ", existing target" : ", new target"));
                TempDir dir;
                const std::string target = dir.file("out.png");
                if (existing) write_file(target, kOldContent);
                Stream stream(Bytes(64 * 1024, 0x5A));
                // The write comes up short at 4 KiB (inside a span), and the next one fails.
                int status = with_file_size_limit(4096, SIG_IGN, [&] { return -commit(stream, target, kind, form); });
                ASSERT_TRUE(WIFEXITED(status));
                EXPECT_EQ(WEXITSTATUS(status), 11);
                if (existing) {
                    EXPECT_EQ(entries(dir.path), (std::set<std::string>{"out.png"}));
                    EXPECT_EQ(read_file(target), kOldContent);
                } else {
                    EXPECT_TRUE(entries(dir.path).empty());
                }
            }
        }
    }
}

// A writer ended by a signal in the middle of a large write: the file size
// limit stops it after 1 MiB of 4 MiB. With an unnamed file nothing is left;
// a named one (the fallback) stays behind with what was written, which shows
// that the signal did come in mid-write.
TEST(PngCommit, WriterKilledInMidWriteLeavesTheFolderAsItWas) {
    struct Case {
        const char *name;
        PngTemporaryFile kind;
        void (*onLimit)(int);
        int signal;
    };
    const Case cases[] = {
        {"SIGXFSZ, default action", PngTemporaryFile::kUnnamedFirst, SIG_DFL, SIGXFSZ},
        {"SIGKILL", PngTemporaryFile::kUnnamedFirst, kill_self, SIGKILL},
        {"SIGKILL, named temporary file", PngTemporaryFile::kNamedOnly, kill_self, SIGKILL},
    };
    const rlim_t limit = 1 << 20;
    for (const Case &c : cases) {
        for (Form form : kForms) {
            SCOPED_TRACE(std::string(c.name) + ", " + form_name(form));
            TempDir dir;
            const std::string target = dir.file("out.png");
            write_file(target, kOldContent);
            Stream stream(Bytes(4 * limit, 0xA5));
            int status = with_file_size_limit(limit, c.onLimit, [&] { return -commit(stream, target, c.kind, form); });
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), c.signal);
            EXPECT_EQ(read_file(target), kOldContent);
            if (c.kind == PngTemporaryFile::kNamedOnly) {
                EXPECT_EQ(entries(dir.path), (std::set<std::string>{"out.png", "out.png.tmp"}));
                EXPECT_EQ(fs::file_size(target + ".tmp"), limit);
            } else {
                EXPECT_EQ(entries(dir.path), (std::set<std::string>{"out.png"}));
            }
        }
    }
}

void ignore_signal(int) {}

// A pipe gets the stream directly. The writer is a child whose writes are
// interrupted every 100 microseconds while the reader takes its time, so
// that writes come back short or with EINTR and must be resumed.
void expect_pipe_gets_whole_stream(Form form) {
    SCOPED_TRACE(form_name(form));
    TempDir dir;
    const std::string pipe = dir.file("out.png");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    Bytes payload(1 << 20);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
    Stream stream(payload);
    // Both ends are held here, so that neither side waits for the other to
    // open and the test ends even if the pipe is never written.
    int readEnd = open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int holdEnd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(readEnd, 0);
    ASSERT_GE(holdEnd, 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(readEnd);
        close(holdEnd);
        struct sigaction action = {};
        action.sa_handler = ignore_signal;  // no SA_RESTART: blocked calls return early
        sigaction(SIGALRM, &action, nullptr);
        struct itimerval every = {{0, 100}, {0, 100}};
        setitimer(ITIMER_REAL, &every, nullptr);
        bool streamed = false;
        int code = commit_form(stream, form, pipe, &streamed);
        _exit(code == 0 && streamed ? 0 : 1);
    }
    Bytes received;
    uint8_t chunk[3000];
    int status = 0;
    for (bool exited = false;;) {
        ssize_t got = read(readEnd, chunk, sizeof chunk);
        if (got > 0) {
            received.insert(received.end(), chunk, chunk + got);
            usleep(20);
        } else if (exited) {
            break;  // the child is gone and the pipe is empty
        } else {
            exited = waitpid(child, &status, WNOHANG) == child;
            if (!exited) usleep(1000);
        }
    }
    close(readEnd);
    close(holdEnd);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(received == payload) << received.size() << " of " << payload.size() << " bytes";
    EXPECT_EQ(entries(dir.path), (std::set<std::string>{"out.png"}));
    EXPECT_TRUE(fs::is_fifo(pipe));
}

TEST(PngCommit, PipeGetsTheWholeStreamThroughInterruptedWrites) {
    for (Form form : kForms) expect_pipe_gets_whole_stream(form);
}

// Device nodes made for the test (never the machine's own): one that takes
// everything, one that is always full.
TEST(PngCommit, CharacterDevicesAreWrittenIntoAndStay) {
    if (geteuid() != 0) GTEST_SKIP() << "making device nodes needs root";
    TempDir dir;
    Stream stream(kPayload);
    const std::string discards = dir.file("null"), full = dir.file("full");
    ASSERT_EQ(mknod(discards.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0600, makedev(1, 7)), 0);
    bool streamed = false;
    EXPECT_EQ(png_commit_file(&stream.buffer, discards.c_str(), &streamed), 0);
    EXPECT_TRUE(streamed);
    EXPECT_EQ(png_commit_file(&stream.buffer, full.c_str(), &streamed), -11);
    EXPECT_FALSE(streamed);
    for (const std::string &node : {discards, full}) {
        struct stat info = {};
        ASSERT_EQ(lstat(node.c_str(), &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode)) << node;
    }
    EXPECT_EQ(entries(dir.path), (std::set<std::string>{"null", "full"}));
}

TEST(PngCommit, FailedStreamWritesNothing) {
    TempDir dir;
    Stream stream(kPayload);
    stream.buffer.failed = 1;
    EXPECT_EQ(png_commit_file(&stream.buffer, dir.file("out.png").c_str()), -9);
    EXPECT_TRUE(entries(dir.path).empty());
}

}  // namespace
