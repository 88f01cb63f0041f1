// Write faults on the whole conversion path: a decodable file converted
// through ifsdecode_process (modus 1) and through the built tool into places
// that cannot take the output. Each must fail with -11 (tool: exit 11 and the
// output message), leave no temporary file, and leave an existing target
// exactly as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>

#include "ifsdecode.h"
#include "run_tool.h"
#include "support/fixed_encoder.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;

const Bytes kOld = {'o', 'l', 'd', ' ', 'p', 'n', 'g'};

// Every name below a folder, recursively, relative to it.
std::set<std::string> tree(const std::string &folder) {
    std::set<std::string> names;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        names.insert(fs::relative(entry.path(), folder).string());
    return names;
}

std::string write_message(const std::string &output) {
    return "Error -11: The output file \"" + output +
           "\" cannot be written.\n  Check that the directory exists, is writable and the disk is not full.\n";
}

// A decodable file whose PNG is several kilobytes long.
Bytes decodable_file() {
    static const Bytes file = encode_fixed_file(make_test_picture(48, 32));
    return file;
}

int32_t convert(const std::string &fif, const std::string &png) {
    ifsdecode_result *r = ifsdecode_process(fif.c_str(), png.c_str(), IFSDECODE_MODUS_WRITE_PNG);
    if (!r) return 1;
    int32_t code = r->code;
    EXPECT_EQ(r->data, nullptr);
    EXPECT_EQ(r->width, 0);
    free(r);
    return code;
}

struct FaultCase {
    const char *name;
    std::string output;                                 // relative to the work folder
    std::function<void(const TempDir &)> prepare;       // builds the obstacle
    std::function<void(const TempDir &)> checkTarget;   // the obstacle is as it was
};

std::vector<FaultCase> fault_cases() {
    return {
        {"target is an empty directory", "out.png",
         [](const TempDir &d) { fs::create_directory(d.file("out.png")); },
         [](const TempDir &d) { EXPECT_TRUE(fs::is_directory(d.file("out.png"))); }},
        {"target is a directory with content", "out.png",
         [](const TempDir &d) {
             fs::create_directory(d.file("out.png"));
             write_file(d.file("out.png/keep"), kOld);
         },
         [](const TempDir &d) { EXPECT_EQ(read_file(d.file("out.png/keep")), kOld); }},
        {"parent is a regular file", "file.txt/out.png", [](const TempDir &d) { write_file(d.file("file.txt"), kOld); },
         [](const TempDir &d) { EXPECT_EQ(read_file(d.file("file.txt")), kOld); }},
        {"parent does not exist", "missing/out.png", [](const TempDir &) {},
         [](const TempDir &d) { EXPECT_FALSE(fs::exists(d.file("missing"))); }},
    };
}

TEST(WriteFaults, UnwritableTargetsThroughLibraryAndTool) {
    for (const FaultCase &c : fault_cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("pic.fif"), decodable_file());
        c.prepare(dir);
        const std::set<std::string> before = tree(dir.path);

        EXPECT_EQ(convert(dir.file("pic.fif"), dir.file(c.output)), -11);
        EXPECT_EQ(tree(dir.path), before);
        c.checkTarget(dir);

        ToolRun run = run_tool(dir.path, {"pic.fif", c.output});
        EXPECT_EQ(run.status, 11);
        EXPECT_EQ(run.out, kBanner + "Converting \"pic.fif\" -> \"" + c.output + "\" ...\n");
        EXPECT_EQ(run.err, write_message(c.output));
        EXPECT_EQ(tree(dir.path), before);
        c.checkTarget(dir);
    }
}

TEST(WriteFaults, ReadOnlyDirectoryKeepsItsTarget) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write into read-only directories";
    TempDir dir;
    write_file(dir.file("pic.fif"), decodable_file());
    fs::create_directory(dir.file("locked"));
    write_file(dir.file("locked/pic.png"), kOld);
    fs::permissions(dir.file("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(convert(dir.file("pic.fif"), dir.file("locked/pic.png")), -11);
    ToolRun run = run_tool(dir.path, {"pic.fif", "locked/"});
    fs::permissions(dir.file("locked"), fs::perms::owner_all);
    EXPECT_EQ(run.status, 11);
    EXPECT_EQ(run.err, write_message("locked/pic.png"));
    EXPECT_EQ(tree(dir.file("locked")), std::set<std::string>{"pic.png"});
    EXPECT_EQ(read_file(dir.file("locked/pic.png")), kOld);
}

// Runs `body` in a child that may write at most `limit` bytes into any file
// (SIGXFSZ ignored, so writes beyond the limit fail instead of killing it)
// and returns the child's exit status.
int with_file_size_limit(rlim_t limit, const std::function<int()> &body) {
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit bound = {limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &bound) != 0) _exit(100);
        _exit(body());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(WriteFaults, FullDiskLeavesTheExistingTargetAndNoTemporaryFile) {
    TempDir dir;
    write_file(dir.file("pic.fif"), decodable_file());
    write_file(dir.file("pic.png"), kOld);
    // The PNG is larger than the limit; the tool's own output lines are not.
    const rlim_t limit = 1024;
    {
        ifsdecode_result *r = ifsdecode_process(dir.file("pic.fif").c_str(), nullptr, IFSDECODE_MODUS_PNG_BYTES);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->code, 0);
        ASSERT_GT(r->size, limit);
        free(r);
    }
    const std::set<std::string> before = tree(dir.path);

    EXPECT_EQ(with_file_size_limit(limit, [&] { return -convert(dir.file("pic.fif"), dir.file("pic.png")); }), 11);
    EXPECT_EQ(tree(dir.path), before);
    EXPECT_EQ(read_file(dir.file("pic.png")), kOld);

    const std::string out = dir.file("tool.out"), err = dir.file("tool.err");
    const int status = with_file_size_limit(limit, [&] {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(dir.path.c_str()) != 0) return 101;
        execl(IFSDECODE_TOOL_PATH, IFSDECODE_TOOL_PATH, "pic.fif", static_cast<char *>(nullptr));
        return 102;
    });
    EXPECT_EQ(status, 11);
    const Bytes message = read_file(err);
    EXPECT_EQ(std::string(message.begin(), message.end()), write_message("pic.png"));
    fs::remove(out);
    fs::remove(err);
    EXPECT_EQ(tree(dir.path), before);
    EXPECT_EQ(read_file(dir.file("pic.png")), kOld);
}

}  // namespace
