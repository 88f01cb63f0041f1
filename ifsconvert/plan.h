// From the walked entries to the work of the run: where each picture's PNG
// (and sound) goes, which outputs exist already, and the refusal of any two
// inputs that would share an output.
#ifndef IFSCONVERT_PLAN_H
#define IFSCONVERT_PLAN_H

#include <string>
#include <vector>

#include "settings.h"
#include "walk.h"

enum class JobState { Pending, Skipped, NotPicture };

struct Job {
    Entry entry;
    std::string output;  // PNG path, "-" for standard output, "" when nothing is written
    std::string sound;   // NAME.wav beside the PNG with --extract-sound, else ""
    JobState state = JobState::Pending;
    bool soundOnly = false;  // the PNG exists, the asked-for sound not yet: only it is written
};

// The PNG name for an input's base name: ".fif" (any case) replaced by
// ".png", any other name with ".png" appended.
std::string output_name(const std::string &baseName, const char *extension);

// Builds the jobs; false with *error naming the first collision of two
// outputs (or of an output with an input).
bool plan_jobs(const std::vector<Entry> &entries, const Settings &settings, std::vector<Job> *jobs,
               std::string *error);

// A path without "." components, repeated or trailing slashes, for comparing
// names as spelled.
std::string normal_path(const std::string &path);

#endif
