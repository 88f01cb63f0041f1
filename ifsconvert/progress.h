// What the run tells its user on standard error: on a terminal one line that
// is redrawn (files done of total, failures, megapixels per second, time
// left) with failures printed above it; otherwise one plain line per file.
// -q leaves only the failures, -v adds detail. At the end a summary.
#ifndef IFSCONVERT_PROGRESS_H
#define IFSCONVERT_PROGRESS_H

#include <cstddef>
#include <map>
#include <string>

#include "plan.h"
#include "pool.h"
#include "settings.h"

struct Progress {
    bool terminal = false;
    Verbosity verbosity = Verbosity::Normal;
    bool describing = false;  // --info: pictures are described, not converted
    size_t total = 0;  // pictures to go through
    size_t done = 0;
    size_t converted = 0;
    size_t skipped = 0;
    size_t failed = 0;
    size_t notPictures = 0;
    double pixels = 0;
    double started = 0;
    double lastDrawn = 0;
    bool lineShown = false;
    std::map<std::string, size_t> failedBy;  // short reason -> count
};

void progress_start(Progress *progress, const std::vector<Job> &jobs, const Settings &settings, bool terminal);
void progress_file(Progress *progress, const Job &job, const Outcome &outcome, const Settings &settings);
void progress_tick(Progress *progress);
// After an interrupt it also counts the files not started and those stopped
// by a second signal, whose outputs were discarded.
void progress_summary(Progress *progress, bool interrupted, size_t notStarted, size_t discarded);

#endif
