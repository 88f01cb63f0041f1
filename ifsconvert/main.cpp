// ifsconvert: converts whole folders of fractal image files to PNG, over the
// public library functions only.
//
// The run: parse the command line, read standard input if it is an input,
// walk the inputs, plan every output (refusing collisions before anything is
// written), run the files in worker processes, write the manifest and the
// --info lines in input order, print the summary and exit with 0 (every
// input converted or skipped), 1 (an input failed), 2 (interrupted) or 64
// (wrong usage).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commit.h"
#include "ifsdecode.h"
#include "manifest.h"
#include "plan.h"
#include "pool.h"
#include "progress.h"
#include "settings.h"
#include "walk.h"

namespace {

const char *const kToolVersion = "1.0";

int usage_error(const std::string &message) {
    fprintf(stderr, "ifsconvert: %s\n\n%s", message.c_str(), kUsageText);
    return kExitUsage;
}

bool read_standard_input(std::vector<uint8_t> *bytes) {
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        bytes->insert(bytes->end(), buffer, buffer + n);
        if (bytes->size() > IFSDECODE_MAX_INPUT_BYTES) return true;  // the library refuses it with -10
    }
}

// Lines leave in input order: a finished job waits for those before it.
struct Emitter {
    const std::vector<Job> *jobs;
    const std::vector<Outcome> *outcomes;
    const Settings *settings;
    int manifestFd = -1;
    bool manifestFailed = false;
    bool outputFailed = false;  // a --info line could not be written
    size_t next = 0;
};

void emit_one(Emitter *emitter, size_t index) {
    const Job &job = (*emitter->jobs)[index];
    const Outcome &outcome = (*emitter->outcomes)[index];
    if (!outcome.done || outcome.discarded) return;
    if (emitter->settings->info && outcome.report.status == static_cast<int32_t>(JobStatus::Described)) {
        const std::string line = info_line(job, outcome.payload);
        if (fwrite(line.data(), 1, line.size(), stdout) != line.size() || fflush(stdout) != 0)
            emitter->outputFailed = true;
    }
    if (emitter->manifestFd >= 0) {
        const std::string line = manifest_line(job, outcome, *emitter->settings);
        if (!write_all(emitter->manifestFd, reinterpret_cast<const uint8_t *>(line.data()), line.size()))
            emitter->manifestFailed = true;
    }
}

void emit_ready(Emitter *emitter) {
    while (emitter->next < emitter->jobs->size() && (*emitter->outcomes)[emitter->next].done)
        emit_one(emitter, emitter->next++);
}

// After an interrupt: everything that finished, past the gaps as well.
void emit_rest(Emitter *emitter) {
    for (; emitter->next < emitter->jobs->size(); ++emitter->next) emit_one(emitter, emitter->next);
}

// The manifest is truncated when it is opened: it must not be one of the
// pictures (by file identity, whatever the spelling) nor a planned output.
bool manifest_is_free(const std::string &manifest, const std::vector<Job> &jobs, std::string *error) {
    struct stat manifestInfo;
    const bool exists = stat(manifest.c_str(), &manifestInfo) == 0;
    const std::string spelled = normal_path(manifest);
    for (const Job &job : jobs) {
        struct stat info;
        if (exists && job.state != JobState::NotPicture && job.entry.path != "-" &&
            stat(job.entry.path.c_str(), &info) == 0 && info.st_dev == manifestInfo.st_dev &&
            info.st_ino == manifestInfo.st_ino) {
            *error = "the manifest \"" + manifest + "\" is the input \"" + job.entry.path + "\"";
            return false;
        }
        for (const std::string *output : {&job.output, &job.sound})
            if (!output->empty() && *output != "-" && normal_path(*output) == spelled) {
                *error = "the manifest \"" + manifest + "\" is an output of \"" + job.entry.path + "\"";
                return false;
            }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    Settings settings;
    std::string message;
    switch (parse_arguments(argc, argv, &settings, &message)) {
    case ParseOutcome::Help:
        fputs(kUsageText, stdout);
        return kExitSuccess;
    case ParseOutcome::Version:
        printf("ifsconvert %s (libifsdecode %s)\n", kToolVersion, ifsdecode_version());
        return kExitSuccess;
    case ParseOutcome::Usage:
        return usage_error(message);
    case ParseOutcome::Run:
        break;
    }
    // A closed pipe or a file-size limit fails the write, not the run.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);

    std::vector<uint8_t> standardInput;
    for (const std::string &input : settings.inputs)
        if (input == "-" && !read_standard_input(&standardInput)) {
            fprintf(stderr, "ifsconvert: cannot read standard input: %s\n", strerror(errno));
            return kExitFailed;
        }

    std::vector<Entry> entries;
    if (!walk_inputs(settings.inputs, &entries, &message)) {
        fprintf(stderr, "ifsconvert: %s\n", message.c_str());
        return kExitFailed;
    }
    std::vector<Job> jobs;
    if (!plan_jobs(entries, settings, &jobs, &message)) {
        fprintf(stderr, "ifsconvert: nothing written: %s\n", message.c_str());
        return kExitFailed;
    }

    std::vector<Outcome> outcomes;
    Emitter emitter{&jobs, &outcomes, &settings};
    if (!settings.manifestPath.empty() && !manifest_is_free(settings.manifestPath, jobs, &message)) {
        fprintf(stderr, "ifsconvert: nothing written: %s\n", message.c_str());
        return kExitFailed;
    }
    if (!settings.manifestPath.empty()) {
        emitter.manifestFd = open(settings.manifestPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (emitter.manifestFd < 0) {
            fprintf(stderr, "ifsconvert: cannot write the manifest \"%s\": %s\n", settings.manifestPath.c_str(),
                    strerror(errno));
            return kExitFailed;
        }
    }
    Progress progress;
    progress_start(&progress, jobs, settings, isatty(STDERR_FILENO) == 1);
    const bool completed = run_jobs(
        jobs, settings, standardInput, &outcomes,
        [&](size_t index) {
            progress_file(&progress, jobs[index], outcomes[index], settings);
            emit_ready(&emitter);
        },
        [&]() { progress_tick(&progress); });
    emit_rest(&emitter);
    if (emitter.manifestFd >= 0) {
        if (fsync(emitter.manifestFd) != 0 && errno != EINVAL) emitter.manifestFailed = true;
        if (close(emitter.manifestFd) != 0) emitter.manifestFailed = true;
    }
    size_t notStarted = 0, discarded = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (outcomes[i].discarded) ++discarded;
        else if (!outcomes[i].done && jobs[i].state != JobState::NotPicture) ++notStarted;
    }
    progress_summary(&progress, !completed, notStarted, discarded);
    if (emitter.manifestFailed)
        fprintf(stderr, "ifsconvert: the manifest \"%s\" could not be written in full\n",
                settings.manifestPath.c_str());
    if (emitter.outputFailed) fprintf(stderr, "ifsconvert: the information could not be written in full to standard output\n");
    if (!completed) return kExitInterrupted;
    return progress.failed > 0 || emitter.manifestFailed || emitter.outputFailed ? kExitFailed : kExitSuccess;
}
