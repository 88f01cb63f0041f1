// What a conversion does to whatever its output name refers to, through the
// built tool and through ifsdecode_process (modus 1): files are replaced,
// links are written through, devices and pipes get the stream, and nothing
// else is touched. Also the output names that would overwrite a fractal file,
// and the file-size limit that used to kill the tool in mid-write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

#include "ifsdecode.h"
#include "run_tool.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;

const std::string kSample = std::string(IFSDECODE_SOURCE_DIR) + "/samples/fixed_coarse.fif";
const std::string kOld = "old picture";
const std::string kSizes =
    "  Image size:      320 x 240 pixels\n"
    "  FIF file size:   13,203 bytes (12.9 KB)\n"
    "  PNG file size:   125,482 bytes (122.5 KB)\n";

// The PNG the sample converts to.
const Bytes &sample_png() {
    static const Bytes png = [] {
        ifsdecode_result *r = ifsdecode_process(kSample.c_str(), nullptr, IFSDECODE_MODUS_PNG_BYTES);
        Bytes bytes = r && r->code == 0 ? Bytes(r->data, r->data + r->size) : Bytes();
        free(r);
        return bytes;
    }();
    return png;
}

std::string describe_content(const Bytes &bytes) {
    if (bytes == sample_png()) return "the new picture";
    if (bytes == Bytes(kOld.begin(), kOld.end())) return "the old picture";
    uint32_t hash = 2166136261u;
    for (uint8_t b : bytes) hash = (hash ^ b) * 16777619u;
    return std::to_string(bytes.size()) + " other bytes, hash " + std::to_string(hash);
}

// Every name below a folder with what it is: a regular file with its bytes,
// a link with its text, or the kind of any other node. Links are not followed.
std::map<std::string, std::string> snapshot(const std::string &folder) {
    std::map<std::string, std::string> nodes;
    for (const auto &entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).string();
        struct stat info;
        if (lstat(entry.path().c_str(), &info) != 0) {
            nodes[name] = "vanished";
        } else if (S_ISREG(info.st_mode)) {
            nodes[name] = "file with " + describe_content(read_file(entry.path()));
        } else if (S_ISLNK(info.st_mode)) {
            nodes[name] = "link " + fs::read_symlink(entry.path()).string();
        } else if (S_ISDIR(info.st_mode)) {
            nodes[name] = "directory";
        } else if (S_ISFIFO(info.st_mode)) {
            nodes[name] = "fifo";
        } else if (S_ISSOCK(info.st_mode)) {
            nodes[name] = "socket";
        } else {
            nodes[name] = (S_ISCHR(info.st_mode) ? "char " : "block ") + std::to_string(major(info.st_rdev)) + "," +
                          std::to_string(minor(info.st_rdev));
        }
    }
    return nodes;
}

std::string write_message(const std::string &output) {
    return "Error -11: The output file \"" + output +
           "\" cannot be written.\n  Check that the directory exists, is writable and the disk is not full.\n";
}

// Holds both ends of a named pipe open while a thread drains it, so that a
// writer never waits for a reader and the reader sees the end of the stream
// only once the writer and this holder have closed their ends.
struct PipeReader {
    int readEnd = -1, writeEnd = -1;
    Bytes received;
    std::thread drain;
    explicit PipeReader(const std::string &path) {
        readEnd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        writeEnd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (readEnd < 0 || writeEnd < 0) throw std::runtime_error("cannot open the pipe");
        fcntl(readEnd, F_SETFL, 0);
        drain = std::thread([this] {
            uint8_t chunk[4096];
            ssize_t got;
            while ((got = read(readEnd, chunk, sizeof chunk)) != 0) {
                if (got > 0) received.insert(received.end(), chunk, chunk + got);
                else if (errno != EINTR) break;
            }
        });
    }
    // Everything written into the pipe since it was opened.
    Bytes finish() {
        if (writeEnd >= 0) close(writeEnd);
        writeEnd = -1;
        if (drain.joinable()) drain.join();
        return received;
    }
    ~PipeReader() {
        finish();
        close(readEnd);
    }
};

void make_node(const std::string &path, mode_t kind, unsigned majorNumber, unsigned minorNumber) {
    if (mknod(path.c_str(), kind | 0600, makedev(majorNumber, minorNumber)) != 0)
        throw std::runtime_error("mknod " + path);
}

void make_socket(const std::string &path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path) throw std::runtime_error("socket " + path);
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) throw std::runtime_error("bind");
    close(fd);  // the node stays
}

// A chain of `links` symbolic links from `first` to real.png, the first one
// named `first`, all in one folder.
void make_chain(const TempDir &dir, const std::string &first, int links) {
    for (int i = 1; i <= links; ++i) {
        const std::string name = i == 1 ? first : "chain" + std::to_string(i);
        const std::string next = i == links ? "real.png" : "chain" + std::to_string(i + 1);
        fs::create_symlink(next, dir.file(name));
    }
}

enum class Needs { kAnyone, kRoot };
const uid_t kOtherUser = 54321;

// shared/out.png -> ../victim.png, in a folder with mode 1777 (as /tmp),
// the link and the folder owned by the given users (other users: root only).
void make_shared_folder_link(const TempDir &dir, uid_t linkOwner, uid_t folderOwner) {
    write_file(dir.file("victim.png"), kOld);
    fs::create_directory(dir.file("shared"));
    fs::permissions(dir.file("shared"), static_cast<fs::perms>(01777));
    fs::create_symlink("../victim.png", dir.file("shared/out.png"));
    const gid_t sameGroup = static_cast<gid_t>(-1);
    if (lchown(dir.file("shared/out.png").c_str(), linkOwner, sameGroup) != 0 ||
        chown(dir.file("shared").c_str(), folderOwner, sameGroup) != 0)
        throw std::runtime_error("chown");
}

struct TargetCase {
    const char *name;
    Needs needs;
    std::string output;                            // relative to the work folder
    std::function<void(const TempDir &)> prepare;  // builds what the output name refers to
    int32_t code;
    const char *pictureAt;  // the regular file that holds the new picture, or null
    bool replaced;          // the tool reports an existing file replaced
    bool pipe;              // the output is the named pipe "out.png", drained while converting
};

std::vector<TargetCase> target_cases() {
    auto old = [](const char *name) { return [name](const TempDir &d) { write_file(d.file(name), kOld); }; };
    return {
        {"missing", Needs::kAnyone, "out.png", [](const TempDir &) {}, 0, "out.png", false, false},
        {"regular file", Needs::kAnyone, "out.png", old("out.png"), 0, "out.png", true, false},
        {"link to a regular file", Needs::kAnyone, "out.png",
         [](const TempDir &d) {
             write_file(d.file("real.png"), kOld);
             fs::create_symlink("real.png", d.file("out.png"));
         },
         0, "real.png", true, false},
        {"chain of links, relative and absolute, across folders", Needs::kAnyone, "out.png",
         [](const TempDir &d) {
             fs::create_directories(d.file("a/b"));
             write_file(d.file("a/b/real.png"), kOld);
             fs::create_symlink("a/first", d.file("out.png"));
             fs::create_symlink(d.file("a/b/second"), d.file("a/first"));
             fs::create_symlink("real.png", d.file("a/b/second"));
         },
         0, "a/b/real.png", true, false},
        {"chain of 40 links", Needs::kAnyone, "out.png",
         [](const TempDir &d) {
             write_file(d.file("real.png"), kOld);
             make_chain(d, "out.png", 40);
         },
         0, "real.png", true, false},
        {"chain of 41 links", Needs::kAnyone, "out.png",
         [](const TempDir &d) {
             write_file(d.file("real.png"), kOld);
             make_chain(d, "out.png", 41);
         },
         -11, nullptr, false, false},
        {"dangling link", Needs::kAnyone, "out.png",
         [](const TempDir &d) {
             fs::create_directory(d.file("new"));
             fs::create_symlink("new/picture.png", d.file("out.png"));
         },
         0, "new/picture.png", false, false},
        {"dangling link into a missing folder", Needs::kAnyone, "out.png",
         [](const TempDir &d) { fs::create_symlink("none/picture.png", d.file("out.png")); }, -11, nullptr, false,
         false},
        {"link loop", Needs::kAnyone, "out.png",
         [](const TempDir &d) {
             fs::create_symlink("loop.png", d.file("out.png"));
             fs::create_symlink("out.png", d.file("loop.png"));
         },
         -11, nullptr, false, false},
        {"own link in a sticky world-writable folder", Needs::kAnyone, "shared/out.png",
         [](const TempDir &d) { make_shared_folder_link(d, geteuid(), geteuid()); }, 0, "victim.png", true, false},
        {"planted link in a sticky world-writable folder", Needs::kRoot, "shared/out.png",
         [](const TempDir &d) { make_shared_folder_link(d, kOtherUser, geteuid()); }, -11, nullptr, false, false},
        {"link of the folder's owner in a sticky world-writable folder", Needs::kRoot, "shared/out.png",
         [](const TempDir &d) { make_shared_folder_link(d, kOtherUser, kOtherUser); }, 0, "victim.png", true, false},
        {"named pipe with a reader", Needs::kAnyone, "out.png",
         [](const TempDir &d) { ASSERT_EQ(mkfifo(d.file("out.png").c_str(), 0600), 0); }, 0, nullptr, false, true},
        {"link to a named pipe", Needs::kAnyone, "link.png",
         [](const TempDir &d) {
             ASSERT_EQ(mkfifo(d.file("out.png").c_str(), 0600), 0);
             fs::create_symlink("out.png", d.file("link.png"));
         },
         0, nullptr, false, true},
        {"character device that discards", Needs::kRoot, "out.png",
         [](const TempDir &d) { make_node(d.file("out.png"), S_IFCHR, 1, 3); }, 0, nullptr, false, false},
        {"character device that is always full", Needs::kRoot, "out.png",
         [](const TempDir &d) { make_node(d.file("out.png"), S_IFCHR, 1, 7); }, -11, nullptr, false, false},
        // A device number reserved for local use, so that nothing real is
        // ever behind it.
        {"block device", Needs::kRoot, "out.png", [](const TempDir &d) { make_node(d.file("out.png"), S_IFBLK, 240, 0); },
         -11, nullptr, false, false},
        {"directory", Needs::kAnyone, "out.png",
         [](const TempDir &d) {
             fs::create_directory(d.file("out.png"));
             write_file(d.file("out.png/keep"), kOld);
         },
         -11, nullptr, false, false},
        {"socket", Needs::kAnyone, "out.png", [](const TempDir &d) { make_socket(d.file("out.png")); }, -11, nullptr,
         false, false},
    };
}

// The folder after a successful conversion: as before, with the picture in
// its file (new or replaced) and nothing else added.
std::map<std::string, std::string> with_picture(std::map<std::string, std::string> nodes, const char *pictureAt) {
    if (pictureAt) nodes[pictureAt] = "file with the new picture";
    return nodes;
}

TEST(OutputTargets, EachKindOfTargetThroughLibraryAndTool) {
    ASSERT_FALSE(sample_png().empty());
    const bool root = geteuid() == 0;
    for (const TargetCase &c : target_cases()) {
        SCOPED_TRACE(c.name);
        if (c.needs == Needs::kRoot && !root) continue;
        for (bool throughTool : {false, true}) {
            SCOPED_TRACE(throughTool ? "tool" : "library");
            TempDir dir;
            fs::copy_file(kSample, dir.file("pic.fif"));
            c.prepare(dir);
            const auto before = snapshot(dir.path);

            std::unique_ptr<PipeReader> reader;
            if (c.pipe) reader = std::make_unique<PipeReader>(dir.file("out.png"));
            if (throughTool) {
                ToolRun run = run_tool(dir.path, {"pic.fif", c.output});
                EXPECT_EQ(run.status, -c.code);
                const std::string converting = "Converting \"pic.fif\" -> \"" + c.output + "\" ...\n";
                if (c.code == 0) {
                    EXPECT_EQ(run.out, kBanner + converting + "Success: PNG file written" +
                                           (c.replaced ? " (existing file replaced)" : "") + ".\n" + kSizes);
                    EXPECT_EQ(run.err, "");
                } else {
                    EXPECT_EQ(run.out, kBanner + converting);
                    EXPECT_EQ(run.err, write_message(c.output));
                }
            } else {
                ifsdecode_result *r =
                    ifsdecode_process(dir.file("pic.fif").c_str(), dir.file(c.output).c_str(), IFSDECODE_MODUS_WRITE_PNG);
                ASSERT_NE(r, nullptr);
                EXPECT_EQ(r->code, c.code);
                EXPECT_EQ(r->data, nullptr);
                // Only a device or pipe, which cannot be measured, gets the
                // number of bytes written.
                const bool stream = c.code == 0 && !c.pictureAt;
                EXPECT_EQ(r->size, stream ? sample_png().size() : 0u);
                free(r);
            }
            if (reader) {
                EXPECT_EQ(reader->finish(), sample_png());
            }
            EXPECT_EQ(snapshot(dir.path), c.code == 0 ? with_picture(before, c.pictureAt) : before);
        }
    }
}

TEST(OutputTargets, OutputNamesEndingInFifAreRefused) {
    auto refusal = [](const std::string &output) {
        return "Error: the output name \"" + output +
               "\" ends in .fif; the tool writes PNG files only.\n"
               "  Choose a different output name, e.g. one ending in .png.\n";
    };
    TempDir dir;
    fs::copy_file(kSample, dir.file("a.fif"));
    fs::copy_file(kSample, dir.file("b.fif"));
    fs::create_directory(dir.file("sub"));
    const auto before = snapshot(dir.path);
    // "ifsdecode *.fif" in a folder with two fractal files: the second one is
    // the output name.
    for (const char *output : {"b.fif", "b.FIF", "new.Fif", "sub/c.fIF", ".fif"}) {
        SCOPED_TRACE(output);
        ToolRun run = run_tool(dir.path, {"a.fif", output});
        EXPECT_EQ(run.status, 64);
        EXPECT_EQ(run.out, kBanner);
        EXPECT_EQ(run.err, refusal(output));
        EXPECT_EQ(snapshot(dir.path), before);
    }
    // The same-file check comes first.
    ToolRun same = run_tool(dir.path, {"a.fif", "A.FIF"});
    EXPECT_EQ(same.status, 64);
    EXPECT_EQ(same.err,
              "Error: input and output are the same file (\"a.fif\").\n"
              "  Choose a different output name, e.g. one ending in .png.\n");
    // Names that only contain ".fif" are ordinary output names.
    for (const char *output : {"b.fifx", "b.fif.png"}) {
        SCOPED_TRACE(output);
        ToolRun run = run_tool(dir.path, {"a.fif", output});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(read_file(dir.file(output)), sample_png());
    }
}

// The tool under a file-size limit smaller than the PNG, started with the
// default action for SIGXFSZ (which ends a process in the middle of a write).
TEST(OutputTargets, FileSizeLimitIsAnOrdinaryWriteError) {
    TempDir dir;
    fs::copy_file(kSample, dir.file("pic.fif"));
    write_file(dir.file("pic.png"), kOld);
    fs::create_directory(dir.file("capture"));
    const std::string out = dir.file("capture/out"), err = dir.file("capture/err");
    write_file(out, std::string());
    write_file(err, std::string());
    const auto before = snapshot(dir.path);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_DFL);
        int o = open(out.c_str(), O_WRONLY | O_TRUNC);
        int e = open(err.c_str(), O_WRONLY | O_TRUNC);
        struct rlimit limit = {16384, 16384};
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(dir.path.c_str()) != 0 ||
            setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(127);
        execl(IFSDECODE_TOOL_PATH, IFSDECODE_TOOL_PATH, "pic.fif", static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 11);
    const Bytes message = read_file(err);
    EXPECT_EQ(std::string(message.begin(), message.end()), write_message("pic.png"));
    write_file(out, std::string());
    write_file(err, std::string());
    EXPECT_EQ(snapshot(dir.path), before);
}

}  // namespace
