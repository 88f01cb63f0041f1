// Worker processes, their pipes, time limits and the interrupt signals.
#include "pool.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "commit.h"
#include "ifsdecode.h"

namespace {

// The write end of the pipe the signal handler reports interrupts through;
// the one piece of state a handler may touch.
int gSignalPipe = -1;

// Only async-signal-safe work is done here: one byte per signal into a non-blocking pipe, which
// wakes the poll in run_jobs. errno is put back because the handler can run between a failed call
// and the code that reads its errno.
void on_interrupt(int signalNumber) {
    const int saved = errno;
    const char byte = static_cast<char>(signalNumber);
    if (write(gSignalPipe, &byte, 1) < 0) {
        // Nothing to do: the pipe is full of interrupts already.
    }
    errno = saved;
}

// The parent's record of a live worker: fd is the read end of its pipe, and received grows until
// end of file. timedOut and discarded record why the parent killed it, which the exit status alone
// cannot tell.
struct Running {
    pid_t pid;
    int fd;
    size_t index;
    double started;
    std::string received;
    bool timedOut;
    bool discarded;
};

// A file descriptor closed when it goes out of scope.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

// Runs in the child and never returns. The report goes out as raw bytes, then the payload, whose
// end is marked by end of file; parent and child are one program, so the layout matches. _exit
// leaves the stdio buffers copied from the parent unflushed.
[[noreturn]] void worker_main(const Job &job, const Settings &settings, const std::vector<uint8_t> &standardInput,
                              int reportFd) {
    if (settings.maxMemoryBytes) {
        // The cap is set after the fork, so it binds this worker and not the parent.
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = settings.maxMemoryBytes;
        setrlimit(RLIMIT_AS, &limit);
    }
    std::string payload;
    const JobReport report = run_job(job, settings, standardInput, &payload);
    const bool sent = write_all(reportFd, reinterpret_cast<const uint8_t *>(&report), sizeof report) &&
                      write_all(reportFd, reinterpret_cast<const uint8_t *>(payload.data()), payload.size());
    _exit(sent ? 0 : 3);
}

// The outcome of a job that needs no worker: an existing output or a
// non-picture.
void settle_without_worker(const Job &job, Outcome *outcome) {
    JobReport &report = outcome->report;
    memset(&report, 0, sizeof report);
    report.kind = job.entry.kind;
    report.inputBytes = job.entry.bytes;
    if (job.state == JobState::NotPicture) {
        report.status = static_cast<int32_t>(JobStatus::NotPicture);
        report.code = IFSDECODE_ERR_UNKNOWN;
        return;
    }
    report.status = static_cast<int32_t>(JobStatus::Skipped);
    describe_existing(job.output, &report);
}

void settle_worker(const Job &job, Running &running, int status, Outcome *outcome) {
    // A result counts only with exit status 0 and a full report. A worker that finished just
    // before being killed for an interrupt therefore keeps its result, as discarded is copied only
    // in the other branch; one marked timedOut is failed even if its report arrived.
    const bool reported = WIFEXITED(status) && WEXITSTATUS(status) == 0 && running.received.size() >= sizeof(JobReport);
    if (reported && !running.timedOut) {
        memcpy(&outcome->report, running.received.data(), sizeof(JobReport));
        outcome->payload = running.received.substr(sizeof(JobReport));
        outcome->failure = outcome->report.status == static_cast<int32_t>(JobStatus::Failed) ? Failure::Decode
                                                                                             : Failure::None;
    } else {
        JobReport &report = outcome->report;
        memset(&report, 0, sizeof report);
        report.kind = job.entry.kind;
        report.inputBytes = job.entry.bytes;
        report.status = static_cast<int32_t>(JobStatus::Failed);
        report.seconds = monotonic_seconds() - running.started;
        outcome->discarded = running.discarded;
        outcome->failure = running.timedOut ? Failure::Timeout : Failure::Crash;
        outcome->signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        outcome->exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    }
    // Whatever the worker left half-done goes; committed files were renamed
    // away from these names already.
    if (!job.output.empty() && job.output != "-") unlink(temporary_name(job.output, running.pid, 0).c_str());
    if (!job.sound.empty()) unlink(temporary_name(job.sound, running.pid, 1).c_str());
    outcome->done = true;
}

bool start_worker(const Job &job, size_t index, const Settings &settings, const std::vector<uint8_t> &standardInput,
                  int signalReadFd, std::vector<Running> *running) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    // A fork duplicates unwritten buffer contents, which a flush in the child would print again.
    fflush(stdout);
    fflush(stderr);
    // The interrupts wait until the child ignores them: a Ctrl-C reaches the
    // whole process group, and a child still running the parent's handler
    // would count it a second time, which discards the running files.
    sigset_t interrupts, previous;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    sigprocmask(SIG_BLOCK, &interrupts, &previous);
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGINT, SIG_IGN);
        signal(SIGTERM, SIG_IGN);
    }
    // sigprocmask and close may change errno, and run_jobs puts it into the failure message.
    const int forkErrno = errno;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        errno = forkErrno;
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        close(signalReadFd);
        close(gSignalPipe);
        // A read end held here would keep another worker's pipe open after the parent is gone, and
        // that worker's writes would not fail.
        for (const Running &other : *running) close(other.fd);
        worker_main(job, settings, standardInput, fds[1]);
    }
    // The parent must drop its write end, or read would never report end of file and the worker's
    // exit would go unnoticed.
    close(fds[1]);
    running->push_back(Running{pid, fds[0], index, monotonic_seconds(), std::string(), false, false});
    return true;
}

}  // namespace

double monotonic_seconds() {
    timespec time;
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

bool run_jobs(const std::vector<Job> &jobs, const Settings &settings, const std::vector<uint8_t> &standardInput,
              std::vector<Outcome> *outcomes, const std::function<void(size_t)> &finished,
              const std::function<void()> &tick) {
    // Sized once, before the loop; a slot that is never reached keeps done false, which is how
    // main counts files not started.
    outcomes->assign(jobs.size(), Outcome());
    int signalFds[2];
    if (pipe2(signalFds, O_CLOEXEC | O_NONBLOCK) != 0) signalFds[0] = signalFds[1] = -1;
    Descriptor signalRead, signalWrite;
    signalRead.fd = signalFds[0];
    signalWrite.fd = signalFds[1];
    gSignalPipe = signalFds[1];
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    struct sigaction previousInt, previousTerm;
    sigaction(SIGINT, &action, &previousInt);
    sigaction(SIGTERM, &action, &previousTerm);

    std::vector<Running> running;
    size_t next = 0;
    int interrupts = 0;
    const double tickSeconds = 0.5;
    for (;;) {
        // The first interrupt stops new starts but lets running workers finish. Jobs settled
        // without a worker take no slot.
        while (interrupts == 0 && next < jobs.size() && running.size() < settings.jobs) {
            const size_t index = next++;
            if (jobs[index].state != JobState::Pending) {
                settle_without_worker(jobs[index], &(*outcomes)[index]);
                (*outcomes)[index].done = true;
                finished(index);
                continue;
            }
            if (!start_worker(jobs[index], index, settings, standardInput, signalFds[0], &running)) {
                Outcome &outcome = (*outcomes)[index];
                outcome.report.kind = jobs[index].entry.kind;
                outcome.report.inputBytes = jobs[index].entry.bytes;
                outcome.report.status = static_cast<int32_t>(JobStatus::Failed);
                outcome.report.code = IFSDECODE_ERR_MEMORY;
                snprintf(outcome.report.message, sizeof outcome.report.message, "cannot start a worker: %s",
                         strerror(errno));
                outcome.failure = Failure::Decode;
                outcome.done = true;
                finished(index);
            }
        }
        if (running.empty() && (interrupts > 0 || next >= jobs.size())) break;

        // Sleeps up to half a second so that tick keeps running, or less if a deadline is nearer:
        // for a worker started at 10 s with a 5 s limit, at 14.8 s the wait is 0.2 s.
        double wait = tickSeconds;
        const double now = monotonic_seconds();
        if (settings.timeoutSeconds > 0)
            for (const Running &worker : running)
                if (!worker.timedOut) wait = std::min(wait, worker.started + settings.timeoutSeconds - now);
        std::vector<pollfd> polled;
        polled.push_back(pollfd{signalFds[0], POLLIN, 0});
        for (const Running &worker : running) polled.push_back(pollfd{worker.fd, POLLIN, 0});
        // A passed deadline is clamped to 0, since a negative timeout makes poll wait forever; the
        // extra millisecond offsets the truncation, which could wake the loop just before the
        // deadline.
        const int ready = poll(polled.data(), polled.size(), static_cast<int>(std::max(wait, 0.0) * 1000) + 1);
        if (ready < 0 && errno != EINTR) break;

        if (polled[0].revents & POLLIN) {
            char bytes[64];
            ssize_t n;
            while ((n = read(signalFds[0], bytes, sizeof bytes)) > 0) interrupts += static_cast<int>(n);
            // Each byte read is one signal, so two arriving together already count as the second
            // interrupt, which kills the workers still running.
            if (interrupts >= 2)
                for (Running &worker : running)
                    if (!worker.discarded) {
                        worker.discarded = true;
                        kill(worker.pid, SIGKILL);
                    }
        }
        // Walks backwards because erasing worker i shifts just those after it, already handled, so
        // polled[i + 1] still belongs to running[i].
        for (size_t i = running.size(); i-- > 0;) {
            if (!(polled[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Running &worker = running[i];
            char buffer[65536];
            const ssize_t n = read(worker.fd, buffer, sizeof buffer);
            // One read per pass; a longer result is collected over later passes while the worker
            // runs, because a full pipe would block its writes.
            if (n > 0) {
                worker.received.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            close(worker.fd);
            int status = 0;
            while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
            }
            const size_t index = worker.index;
            settle_worker(jobs[index], worker, status, &(*outcomes)[index]);
            // worker refers into this vector, so index is copied and the outcome settled before
            // the erase.
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
            if (!(*outcomes)[index].discarded) finished(index);
        }
        if (settings.timeoutSeconds > 0) {
            const double later = monotonic_seconds();
            for (Running &worker : running)
                if (!worker.timedOut && later - worker.started >= settings.timeoutSeconds) {
                    // The kill leads to end of file on the pipe, and a later pass settles the job.
                    // The pid is not yet reaped, so it cannot have passed to another process.
                    worker.timedOut = true;
                    kill(worker.pid, SIGKILL);
                }
        }
        tick();
    }
    // The old handlers go back before gSignalPipe is cleared and the descriptors close, so no
    // later signal makes on_interrupt write to a closed pipe.
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
    gSignalPipe = -1;
    return interrupts == 0;
}
