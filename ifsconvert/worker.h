// The work on one file, done inside a worker process: decode, write the
// sound and the PNG (or take the information), and describe the outcome in
// a fixed record the parent reads from a pipe.
#ifndef IFSCONVERT_WORKER_H
#define IFSCONVERT_WORKER_H

#include <cstdint>
#include <string>
#include <vector>

#include "plan.h"
#include "settings.h"

enum class JobStatus : int32_t { Converted = 1, Skipped = 2, Failed = 3, NotPicture = 4, Described = 5 };

// What became of the attached sound with --extract-sound.
enum class SoundStatus : int32_t { NotAsked = 0, Written = 1, Exists = 2, Absent = 3, Failed = 4 };

struct JobReport {
    int32_t status;      // JobStatus
    int32_t code;        // library code (0, or negative); -11 when an output could not be written
    int32_t kind;        // ifsdecode_classify of the input, 0 when unread
    int32_t width;
    int32_t height;
    int32_t soundStatus; // SoundStatus
    uint64_t inputBytes;
    uint64_t outputBytes;
    uint64_t soundBytes;
    uint8_t sha256[32];
    uint8_t soundSha256[32];
    double seconds;
    char message[256];   // why a write failed, NUL-terminated
};

// Runs the job in this process. The information text (--info) lands in
// *payload. Never throws; a failed allocation in the tool itself gives -9.
JobReport run_job(const Job &job, const Settings &settings, const std::vector<uint8_t> &standardInput,
                  std::string *payload);

// Fills the output size, digest and (for a PNG) picture size of a report
// from the file already at path, which is kept.
void describe_existing(const std::string &path, JobReport *report);

#endif
