#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "support/png_test_util.h"

namespace {

namespace fs = std::filesystem;

std::set<std::string> entries(const std::string &directory) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
    return names;
}

struct Stream {
    GrowBuffer buffer = {};
    explicit Stream(const Bytes &bytes) { buffer_append_bytes(&buffer, bytes.data(), bytes.size()); }
    ~Stream() { buffer_release(&buffer); }
};

const Bytes kPayload = {0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5};
const Bytes kOldContent = {'o', 'l', 'd'};

TEST(PngCommit, WritesNewFileAndReplacesExistingOne) {
    TempDir dir;
    Stream stream(kPayload);
    const std::string target = dir.file("out.png");
    EXPECT_EQ(png_commit_file(&stream.buffer, target.c_str()), 0);
    EXPECT_EQ(read_file(target), kPayload);
    write_file(target, kOldContent);
    EXPECT_EQ(png_commit_file(&stream.buffer, target.c_str()), 0);
    EXPECT_EQ(read_file(target), kPayload);
    EXPECT_EQ(entries(dir.path), (std::set<std::string>{"out.png"}));
}

TEST(PngCommit, NewFileGetsOrdinaryPermissions) {
    TempDir dir;
    Stream stream(kPayload);
    for (mode_t mask : {022, 027, 077}) {
        const std::string target = dir.file("mode" + std::to_string(mask) + ".png");
        mode_t previous = umask(mask);
        int code = png_commit_file(&stream.buffer, target.c_str());
        umask(previous);
        ASSERT_EQ(code, 0);
        struct stat info = {};
        ASSERT_EQ(stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask) << "umask " << mask;
    }
}

TEST(PngCommit, ExistingTemporaryNameIsLeftUntouched) {
    TempDir dir;
    Stream stream(kPayload);
    const std::string target = dir.file("out.png");
    // A file of the temporary name, and a link of that name to a victim file.
    write_file(target + ".tmp", kOldContent);
    EXPECT_EQ(png_commit_file(&stream.buffer, target.c_str()), 0);
    EXPECT_EQ(read_file(target + ".tmp"), kOldContent);
    EXPECT_EQ(read_file(target), kPayload);

    const std::string linked = dir.file("linked.png");
    write_file(dir.file("victim"), kOldContent);
    fs::create_symlink(dir.file("victim"), linked + ".tmp");
    EXPECT_EQ(png_commit_file(&stream.buffer, linked.c_str()), 0);
    EXPECT_TRUE(fs::is_symlink(linked + ".tmp"));
    EXPECT_EQ(read_file(dir.file("victim")), kOldContent);
    EXPECT_EQ(read_file(linked), kPayload);
    EXPECT_EQ(entries(dir.path),
              (std::set<std::string>{"out.png", "out.png.tmp", "linked.png", "linked.png.tmp", "victim"}));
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

TEST(PngCommit, FullDiskRemovesTheTemporaryFile) {
    TempDir dir;
    const std::string target = dir.file("out.png");
    write_file(target, kOldContent);
    Stream stream(Bytes(64 * 1024, 0x5A));
    // The child may write at most 4 KiB per file: the write comes up short.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(-png_commit_file(&stream.buffer, target.c_str()));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 11);
    EXPECT_EQ(entries(dir.path), (std::set<std::string>{"out.png"}));
    EXPECT_EQ(read_file(target), kOldContent);
}

TEST(PngCommit, FailedStreamWritesNothing) {
    TempDir dir;
    Stream stream(kPayload);
    stream.buffer.failed = 1;
    EXPECT_EQ(png_commit_file(&stream.buffer, dir.file("out.png").c_str()), -9);
    EXPECT_TRUE(entries(dir.path).empty());
}

}  // namespace
