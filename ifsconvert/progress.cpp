// Progress line, per-file lines and the summary.
#include "progress.h"

#include <cstdio>

#include "manifest.h"

namespace {

// Erases the redrawn line so that ordinary text can take its place. It does nothing while no line
// is shown, and draw_line is called only when terminal is set, so a redirected standard error
// receives no escape codes.
void clear_line(Progress *progress) {
    if (progress->lineShown) {
        // The carriage return goes back to the first column and ESC [ K erases to the end of the
        // line, so no tail of a longer text stays behind.
        fputs("\r\033[K", stderr);
        progress->lineShown = false;
    }
}

// Prints no newline, so the cursor stays on the line and the next draw_line or clear_line can
// overwrite it. The callers test terminal first.
void draw_line(Progress *progress) {
    const double elapsed = monotonic_seconds() - progress->started;
    // The first draw follows the start at once, when elapsed may still be 0; the test avoids
    // dividing by it.
    const double megapixels = elapsed > 0 ? progress->pixels / elapsed / 1e6 : 0;
    char left[32] = "--:--";
    if (progress->done > 0 && progress->done < progress->total) {
        // The files left are taken to need the mean time of those done: with 10 of 40 done after
        // 20 s, 20 / 10 * 30 gives 60 s, shown as "1:00". Elapsed time is wall time, so files
        // running side by side are already allowed for. Before the first file ends there is no
        // mean and "--:--" stays.
        const long seconds = static_cast<long>(elapsed / static_cast<double>(progress->done) *
                                               static_cast<double>(progress->total - progress->done) + 0.5);
        snprintf(left, sizeof left, "%ld:%02ld", seconds / 60, seconds % 60);
    } else if (progress->done >= progress->total) {
        snprintf(left, sizeof left, "0:00");
    }
    fprintf(stderr, "\r\033[K%zu/%zu files, %zu failed, %.1f MP/s, %s left", progress->done, progress->total,
            progress->failed, megapixels, left);
    fflush(stderr);
    progress->lineShown = true;
    progress->lastDrawn = monotonic_seconds();
}

}  // namespace

// Counts up from what *progress already holds, so it needs a freshly made Progress.
void progress_start(Progress *progress, const std::vector<Job> &jobs, const Settings &settings, bool terminal) {
    progress->terminal = terminal && settings.verbosity != Verbosity::Quiet;
    progress->verbosity = settings.verbosity;
    progress->describing = settings.info;
    // Files that are not pictures stay out of total just as progress_file keeps them out of done;
    // otherwise done could not end up equal to total.
    for (const Job &job : jobs)
        if (job.state != JobState::NotPicture) ++progress->total;
    progress->started = monotonic_seconds();
    if (progress->terminal) draw_line(progress);
}

void progress_file(Progress *progress, const Job &job, const Outcome &outcome, const Settings &settings) {
    const JobReport &report = outcome.report;
    const JobStatus status = static_cast<JobStatus>(report.status);
    bool show = progress->verbosity == Verbosity::Verbose;
    std::string line;
    // A status that is none of the cases named here, such as the 0 of an unfilled report, falls to
    // default and counts as a failure.
    switch (status) {
    case JobStatus::NotPicture:
        ++progress->notPictures;
        line = "not a picture: " + job.entry.path;
        break;
    case JobStatus::Converted:
    case JobStatus::Described:
        ++progress->converted;
        // The cast makes the product a double: 50000 x 50000 is 2.5e9, more than a 32-bit int
        // holds.
        progress->pixels += static_cast<double>(report.width) * report.height;
        if (settings.info) {
            line = "described " + job.entry.path;
        } else {
            line = "converted " + job.entry.path + " -> " + (job.output == "-" ? "standard output" : job.output) +
                   " (" + std::to_string(report.width) + " x " + std::to_string(report.height) + ")";
            if (status == JobStatus::Converted && progress->verbosity == Verbosity::Verbose) {
                char detail[96];
                snprintf(detail, sizeof detail, ", %llu -> %llu bytes, %.3f s",
                         static_cast<unsigned long long>(report.inputBytes),
                         static_cast<unsigned long long>(report.outputBytes), report.seconds);
                line += detail;
            }
        }
        // On a terminal at normal verbosity the counts in the redrawn line stand for the
        // successes; without a terminal each one gets its own line.
        show = show || (!progress->terminal && progress->verbosity == Verbosity::Normal);
        break;
    case JobStatus::Skipped:
        ++progress->skipped;
        line = "skipped " + job.entry.path + ": " + job.output + " exists";
        show = show || (!progress->terminal && progress->verbosity == Verbosity::Normal);
        break;
    default: {
        ++progress->failed;
        const std::string text = outcome_text(outcome, settings);
        // The short text is the key of the tally, while the path, code and message go into the
        // line alone; otherwise failures with one cause would not add up in the summary.
        ++progress->failedBy[text];
        line = "failed " + job.entry.path + ": " + text;
        if (outcome.failure == Failure::Decode || outcome.failure == Failure::None)
            line += " (code " + std::to_string(report.code) + ")";
        if (report.message[0]) line += std::string(": ") + report.message;
        show = true;
        break;
    }
    }
    if (status != JobStatus::NotPicture) ++progress->done;
    if (show) {
        // Clearing, printing and then redrawing leaves the message in the scrollback, with the
        // progress line below it.
        clear_line(progress);
        fprintf(stderr, "%s\n", line.c_str());
    }
    if (progress->terminal) draw_line(progress);
}

void progress_tick(Progress *progress) {
    // Keeps the speed and the time left moving while no file ends. Each draw sets lastDrawn, so
    // ticks add at most about two redraws a second.
    if (progress->terminal && monotonic_seconds() - progress->lastDrawn >= 0.5) draw_line(progress);
}

void progress_summary(Progress *progress, bool interrupted, size_t notStarted, size_t discarded) {
    clear_line(progress);
    if (progress->verbosity == Verbosity::Quiet) return;
    std::string failures;
    // The first reason opens the bracket and later ones follow a comma, in the map's key order:
    // counts 2 and 1 for reasons "a" and "b" give " (2 a, 1 b)". With no failures the text stays
    // empty and no bracket appears.
    for (const auto &reason : progress->failedBy)
        failures += (failures.empty() ? " (" : ", ") + std::to_string(reason.second) + " " + reason.first;
    if (!failures.empty()) failures += ")";
    fprintf(stderr, "%s: %zu %s, %zu skipped, %zu failed%s, %zu not pictures, %.2f s\n",
            interrupted ? "Interrupted" : "Done", progress->converted, progress->describing ? "described" : "converted",
            progress->skipped, progress->failed,
            failures.c_str(), progress->notPictures, monotonic_seconds() - progress->started);
    if (interrupted && discarded)
        fprintf(stderr, "%zu not started, %zu stopped and discarded; run again to convert them\n", notStarted,
                discarded);
    else if (interrupted)
        fprintf(stderr, "%zu not started; run again to convert them\n", notStarted);
}
