// Each file in its own worker: a crash, a timeout and a memory limit fail
// that file only; an interrupt stops the run cleanly. None leaves a partial
// output. And the progress line on a terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "convert_run.h"
#include "support/png_read.h"

namespace {

// A run of the tests' copy of the program with a fault hook, in work.
RunRequest hooked(const TempDir &work, const std::string &hook, const std::vector<std::string> &arguments) {
    RunRequest request;
    request.program = IFSCONVERT_TESTHOOKS_PATH;
    request.directory = work.path;
    request.environment = {"IFSCONVERT_TEST_HOOK=" + hook};
    request.arguments = arguments;
    return request;
}

struct Fault {
    const char *hook;
    const char *timeout;
    const char *reason;
};

// The faults strike when the temporary file of out/a.png is complete and
// not yet renamed: the worst moment for a partial output.
TEST(IfsconvertIsolation, CrashAndTimeoutFailOnlyTheirFile) {
    const Fault faults[] = {
        {"crash:/a.png", nullptr, "worker crashed (signal 11)"},
        {"hang:/a.png", "0.5", "timed out after 0.5 s"},
    };
    for (const Fault &fault : faults) {
        TempDir work;
        make_tree(work.file("in"));
        RunRequest request =
            hooked(work, fault.hook, {"-o", "out", "--manifest", "m.jsonl", "-j", "2", "in/sub", "in/sounds"});
        if (fault.timeout) request.arguments.insert(request.arguments.begin(), {"--timeout", fault.timeout});
        const ConvertRun run = run_convert(request);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(list_files(work.file("out")), (std::vector<std::string>{"noext.png", "region_template.png"}))
            << fault.reason;
        EXPECT_TRUE(decode_png(read_file(work.file("out/region_template.png"))).ok);
        EXPECT_NE(run.err.find(std::string("failed in/sub/a.FIF: ") + fault.reason), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(std::string("2 converted, 0 skipped, 1 failed (1 ") + fault.reason + ")"),
                  std::string::npos)
            << run.err;
        std::map<std::string, std::string> entry = parse_json_line(split_lines(text_of(read_file(work.file("m.jsonl"))))[0]);
        EXPECT_EQ(entry["input"], "in/sub/a.FIF");
        EXPECT_EQ(entry["status"], "failed");
        EXPECT_EQ(entry["code"], "null");
        EXPECT_EQ(entry["codeText"], fault.reason);
    }
}

// A file that appears at an output during the run is kept, and the input
// whose picture it is not fails: the manifest never pairs it with that input.
TEST(IfsconvertIsolation, AFileAppearingAtTheOutputIsKeptAndFailsTheInput) {
    TempDir work;
    make_tree(work.file("in"));
    const RunRequest request = hooked(work, "plant:/a.png", {"-o", "out", "--manifest", "m.jsonl", "in/sub"});
    const ConvertRun run = run_convert(request);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(read_file(work.file("out/a.png")).empty());
    EXPECT_NE(run.err.find("another file appeared at \"out/a.png\" during the run and is kept"), std::string::npos)
        << run.err;
    std::map<std::string, std::string> entry = parse_json_line(split_lines(text_of(read_file(work.file("m.jsonl"))))[0]);
    EXPECT_EQ(entry["status"], "failed");
    EXPECT_EQ(entry["code"], "-11");
    EXPECT_EQ(entry["sha256"], "null");
    EXPECT_TRUE(leftover_temporaries(work.file("out")).empty());
}

TEST(IfsconvertIsolation, MemoryLimitFailsTheFile) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
#else
    TempDir work;
    make_tree(work.file("in"));
    RunRequest request;
    request.directory = work.path;
    request.arguments = {"--max-memory", "6M", "-o", "out", "--manifest", "m.jsonl", "in/a.fif"};
    ConvertRun run = run_convert(request);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("out of memory (more than --max-memory)"), std::string::npos) << run.err;
    EXPECT_TRUE(list_files(work.file("out")).empty());
    EXPECT_EQ(parse_json_line(split_lines(text_of(read_file(work.file("m.jsonl"))))[0])["code"], "-9");
    // A limit the picture fits in.
    request.arguments[1] = "1G";
    run = run_convert(request);
    EXPECT_EQ(run.status, 0) << run.err;
#endif
}

// A file-size limit stands in for a full disk: every PNG fails to be
// written, none is left in part, and the small manifest still is.
TEST(IfsconvertIsolation, FullDiskFailsTheFilesWithoutPartialOutput) {
    TempDir work;
    make_tree(work.file("in"));
    RunRequest request;
    request.directory = work.path;
    request.fileSizeLimit = 8192;
    request.arguments = {"-o", "out", "--manifest", "m.jsonl", "in/sub"};
    const ConvertRun run = run_convert(request);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(list_files(work.file("out")).empty());
    EXPECT_NE(run.err.find("0 converted, 0 skipped, 2 failed"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    for (const std::string &line : split_lines(text_of(read_file(work.file("m.jsonl"))))) {
        std::map<std::string, std::string> entry = parse_json_line(line);
        if (entry["status"] == "not-a-picture") continue;
        EXPECT_EQ(entry["status"], "failed") << line;
        EXPECT_EQ(entry["code"], "-11") << line;
        EXPECT_EQ(entry["sha256"], "null") << line;
    }
}

TEST(IfsconvertIsolation, InterruptFinishesRunningFilesAndStops) {
    TempDir work;
    make_tree(work.file("in"));
    mkdir(work.file("in/many").c_str(), 0777);
    for (int i = 0; i < 12; ++i)
        write_file(work.file("in/many/copy" + std::to_string(i) + ".fif"), read_file(sample_path("fixed_fine.fif")));
    RunRequest request = hooked(work, "delay:150", {"-o", "out", "--manifest", "m.jsonl", "-j", "2", "in/many"});
    const std::string outPath = work.file("run.out"), errPath = work.file("run.err");
    const pid_t pid = start_convert(request, outPath, errPath);
    // Wait for the first lines of the manifest, then interrupt.
    const std::string manifest = work.file("m.jsonl");
    for (int i = 0; i < 250 && (!file_exists(manifest) || read_file(manifest).size() < 10); ++i) usleep(20000);
    kill(pid, SIGINT);
    const ConvertRun run = finish_convert(pid, outPath, errPath);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("Interrupted: "), std::string::npos) << run.err;
    const std::vector<std::string> lines = split_lines(text_of(read_file(work.file("m.jsonl"))));
    const std::vector<std::string> written = list_files(work.file("out"));
    EXPECT_GE(lines.size(), 1u);
    EXPECT_LT(lines.size(), 12u);
    EXPECT_EQ(written.size(), lines.size());
    for (const std::string &line : lines) {
        std::map<std::string, std::string> entry = parse_json_line(line);
        EXPECT_EQ(entry["status"], "converted");
        EXPECT_TRUE(decode_png(read_file(work.file(entry["output"]))).ok) << entry["output"];
    }
    EXPECT_NE(run.err.find(std::to_string(lines.size()) + " converted, 0 skipped, 0 failed"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(std::to_string(12 - lines.size()) + " not started; run again"), std::string::npos) << run.err;
    EXPECT_TRUE(leftover_temporaries(work.file("out")).empty());

    // Run again: only the rest is converted.
    request.environment.clear();
    const ConvertRun again = run_convert(request);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find(std::to_string(12 - lines.size()) + " converted, " + std::to_string(lines.size()) +
                             " skipped"),
              std::string::npos)
        << again.err;
    EXPECT_EQ(list_files(work.file("out")).size(), 12u);
}

// A second signal stops the running workers and discards their outputs.
TEST(IfsconvertIsolation, SecondSignalDiscardsRunningFiles) {
    TempDir work;
    make_tree(work.file("in"));
    const RunRequest request = hooked(work, "hang:/a.png", {"-o", "out", "--manifest", "m.jsonl", "-j", "1", "in/sub"});
    const std::string outPath = work.file("run.out"), errPath = work.file("run.err");
    const pid_t pid = start_convert(request, outPath, errPath);
    // The worker hangs with its temporary file written.
    bool written = false;
    for (int i = 0; i < 250 && !written; ++i) {
        written = !leftover_temporaries(work.file("out")).empty();
        if (!written) usleep(20000);
    }
    ASSERT_TRUE(written);
    kill(pid, SIGTERM);
    usleep(100000);
    kill(pid, SIGTERM);
    const ConvertRun run = finish_convert(pid, outPath, errPath);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_TRUE(list_files(work.file("out")).empty());
    EXPECT_TRUE(read_file(work.file("m.jsonl")).empty());
    EXPECT_NE(run.err.find("Interrupted: 0 converted, 0 skipped, 0 failed"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("1 not started, 1 stopped and discarded"), std::string::npos) << run.err;
}

TEST(IfsconvertIsolation, ProgressLineOnATerminal) {
    if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script (bsdutils) is not installed";
    TempDir work;
    make_tree(work.file("in"));
    RunRequest request;
    request.program = "/usr/bin/script";
    request.directory = work.path;
    request.arguments = {"-q", "-e", "-c", std::string(IFSCONVERT_PATH) + " -o out in/sub in/sounds", "/dev/null"};
    const ConvertRun run = run_convert(request);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string screen = text_of(run.out);
    EXPECT_NE(screen.find("\r\033[K3/3 files, 0 failed, "), std::string::npos) << screen;
    EXPECT_NE(screen.find(" MP/s, "), std::string::npos) << screen;
    EXPECT_NE(screen.find("0/3 files"), std::string::npos) << screen;
    // No per-file lines on a terminal, the summary at the end.
    EXPECT_EQ(screen.find("converted in/"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Done: 3 converted, 0 skipped, 0 failed"), std::string::npos) << screen;
}

}  // namespace
