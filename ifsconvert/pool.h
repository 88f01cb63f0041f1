// Running the jobs in worker processes, at most N at a time, one process per
// file: a worker that crashes, outlives --timeout or runs out of the memory
// --max-memory allows fails only its own file. SIGINT and SIGTERM stop the
// starting of new files; the running ones finish, and a second signal
// discards them. A worker's temporary files are removed whenever it ends
// without committing them.
#ifndef IFSCONVERT_POOL_H
#define IFSCONVERT_POOL_H

#include <functional>
#include <string>
#include <vector>

#include "plan.h"
#include "settings.h"
#include "worker.h"

enum class Failure { None, Decode, Crash, Timeout };

struct Outcome {
    bool done = false;       // the job ran (or needed no worker) and this record is final
    bool discarded = false;  // its worker was stopped by a second interrupt: no outcome
    JobReport report{};
    Failure failure = Failure::None;
    int signal = 0;          // the signal that ended a crashed worker, 0 for an exit
    int exitStatus = 0;      // the exit status of a worker that ended without a report
    std::string payload;     // --info: the JSON text
};

// Runs every job, calling finished(index) as each outcome becomes final (in
// the order they end). Returns false when the run was interrupted.
bool run_jobs(const std::vector<Job> &jobs, const Settings &settings, const std::vector<uint8_t> &standardInput,
              std::vector<Outcome> *outcomes, const std::function<void(size_t)> &finished,
              const std::function<void()> &tick);

double monotonic_seconds();

#endif
