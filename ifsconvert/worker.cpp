// Decoding one file and committing its outputs.
#include "worker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "commit.h"
#include "ifsdecode.h"
#include "sha256.h"

namespace {

// The library hands out each record as one heap block to be released with free(), so the default
// delete would not fit. The holder releases it on every return and when an exception passes.
struct ResultFree {
    void operator()(ifsdecode_result *result) const { free(result); }
};
using ResultHolder = std::unique_ptr<ifsdecode_result, ResultFree>;

// The monotonic clock does not jump when the system time is set. Only differences between two
// calls mean anything.
double now_seconds() {
    timespec time;
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

// Cuts the text to 255 bytes. strncpy writes no terminator when the text fills the space, so the
// last byte is set by hand.
void set_message(JobReport *report, const std::string &text) {
    strncpy(report->message, text.c_str(), sizeof report->message - 1);
    report->message[sizeof report->message - 1] = '\0';
}

void digest(const ifsdecode_result &result, uint8_t out[32]) {
    Sha256 hash;
    sha256_init(&hash);
    sha256_update(&hash, result.data, static_cast<size_t>(result.size));
    sha256_final(&hash, out);
}

// Chooses between the bytes of standard input and the file at the path, so that PNG, sound and
// information share one way in. The record may be null, and the caller owns it.
ifsdecode_result *take(const Job &job, const std::vector<uint8_t> &standardInput, const ifsdecode_options &options,
                       ifsdecode_result *(*fromMemory)(const uint8_t *, uint64_t, const ifsdecode_options *),
                       ifsdecode_result *(*fromFile)(const char *, const ifsdecode_options *)) {
    if (job.entry.path == "-") return fromMemory(standardInput.data(), standardInput.size(), &options);
    return fromFile(job.entry.path.c_str(), &options);
}

// The sound goes first, so that a PNG in place means its sound is as well.
void write_sound(const Job &job, const Settings &settings, const std::vector<uint8_t> &standardInput,
                 const ifsdecode_options &options, JobReport *report) {
    ResultHolder sound(take(job, standardInput, options, ifsdecode_sound_memory, ifsdecode_sound_file));
    // A sound that cannot be extracted sets only soundStatus and leaves the message empty. A
    // failed commit below also sets the message, and sound_write_failed tells the two apart by it.
    if (!sound || sound->code != 0) {
        report->soundStatus = static_cast<int32_t>(
            sound && sound->code == IFSDECODE_ERR_ABSENT ? SoundStatus::Absent : SoundStatus::Failed);
        return;
    }
    std::string error;
    const CommitResult written =
        commit_file(job.sound, sound->data, static_cast<size_t>(sound->size), settings.overwrite, 1, &error);
    if (written == CommitResult::Failed) {
        report->soundStatus = static_cast<int32_t>(SoundStatus::Failed);
        set_message(report, error);
        return;
    }
    report->soundStatus = static_cast<int32_t>(written == CommitResult::Written ? SoundStatus::Written
                                                                                : SoundStatus::Exists);
    report->soundBytes = sound->size;
    digest(*sound, report->soundSha256);
}

// A sound that could not be written fails the file before its PNG.
bool sound_write_failed(JobReport *report) {
    // Both conditions are needed: Failed with an empty message means the sound was not extracted,
    // and that alone does not stop the PNG.
    if (report->soundStatus != static_cast<int32_t>(SoundStatus::Failed) || !report->message[0]) return false;
    report->code = IFSDECODE_ERR_WRITE;
    report->status = static_cast<int32_t>(JobStatus::Failed);
    return true;
}

// Takes one of three ways, information, sound only, or PNG with an optional sound, and sets the
// status on each before returning. Nothing is written to the output before the whole PNG is in
// memory.
void run_decode(const Job &job, const Settings &settings, const std::vector<uint8_t> &standardInput,
                std::string *payload, JobReport *report) {
    ifsdecode_options options;
    ifsdecode_options_init(&options);
    options.threads = settings.threads;
    // Without a directory the default mode stays: templates are looked for beside an input file,
    // and standard input has none. The option borrows the string's pointer, so settings must
    // outlive the library calls.
    if (!settings.templateDirectory.empty()) {
        options.templateMode = IFSDECODE_TEMPLATES_DIRECTORY;
        options.templateDirectory = settings.templateDirectory.c_str();
    }
    // The walk leaves size and kind at 0 for standard input, so both are taken from its bytes
    // here. The sound step below depends on the kind.
    if (job.entry.path == "-") {
        report->inputBytes = standardInput.size();
        report->kind = ifsdecode_classify(standardInput.data(), standardInput.size());
    }
    if (settings.info) {
        ResultHolder info(take(job, standardInput, options, ifsdecode_info_memory, ifsdecode_info_file));
        // A null record means that not even the record could be allocated, so it is reported as
        // out of memory.
        report->code = info ? info->code : IFSDECODE_ERR_MEMORY;
        // The library gives code 0 whenever it made a document, so a picture that does not decode
        // can still end as Described, with its decode error inside the JSON.
        report->status = static_cast<int32_t>(report->code == 0 ? JobStatus::Described : JobStatus::Failed);
        if (report->code == 0) payload->assign(info->text, static_cast<size_t>(info->size));
        return;
    }
    // Only the sound is written here. The output is left as it is and the job counts as Skipped,
    // with the report describing the file found there.
    if (job.soundOnly) {
        write_sound(job, settings, standardInput, options, report);
        if (sound_write_failed(report)) return;
        report->status = static_cast<int32_t>(JobStatus::Skipped);
        describe_existing(job.output, report);
        return;
    }
    ResultHolder png(take(job, standardInput, options, ifsdecode_png_memory, ifsdecode_png_file));
    report->code = png ? png->code : IFSDECODE_ERR_MEMORY;
    if (report->code != 0) {
        report->status = static_cast<int32_t>(JobStatus::Failed);
        return;
    }
    report->width = png->width;
    report->height = png->height;
    // Only region-profile files can carry a sound; for the other kinds the answer is Absent
    // without asking the library.
    if (!job.sound.empty() && report->kind == IFSDECODE_KIND_REGION)
        write_sound(job, settings, standardInput, options, report);
    if (!job.sound.empty() && report->kind != IFSDECODE_KIND_REGION)
        report->soundStatus = static_cast<int32_t>(SoundStatus::Absent);
    // This must stand before the output is written, since a failed sound write has to leave no new
    // PNG behind.
    if (sound_write_failed(report)) return;
    if (job.output == "-") {
        if (!write_all(STDOUT_FILENO, png->data, static_cast<size_t>(png->size))) {
            report->code = IFSDECODE_ERR_WRITE;
            report->status = static_cast<int32_t>(JobStatus::Failed);
            set_message(report, std::string("cannot write to standard output: ") + strerror(errno));
            return;
        }
        report->status = static_cast<int32_t>(JobStatus::Converted);
    } else {
        std::string error;
        const CommitResult written =
            commit_file(job.output, png->data, static_cast<size_t>(png->size), settings.overwrite, 0, &error);
        if (written == CommitResult::Failed) {
            report->code = IFSDECODE_ERR_WRITE;
            report->status = static_cast<int32_t>(JobStatus::Failed);
            set_message(report, error);
            return;
        }
        if (written == CommitResult::Exists) {
            // A file appeared at the output during the run; it is kept. The
            // same picture (another run on the same tree) counts as skipped;
            // other bytes (another input whose name the file system does not
            // tell apart, say a.fif and A.fif where case is ignored) fail this
            // input, as the file there is not its picture.
            uint8_t ours[32];
            digest(*png, ours);
            // This call overwrites report->sha256, so the digest of the new picture is held apart
            // in ours. If the output cannot be opened or is not a regular file, the size comes
            // back as 0 and cannot match.
            describe_existing(job.output, report);
            if (report->outputBytes == png->size && memcmp(report->sha256, ours, sizeof ours) == 0) {
                report->status = static_cast<int32_t>(JobStatus::Skipped);
                return;
            }
            report->code = IFSDECODE_ERR_WRITE;
            report->status = static_cast<int32_t>(JobStatus::Failed);
            set_message(report, "another file appeared at \"" + job.output + "\" during the run and is kept");
            return;
        }
        report->status = static_cast<int32_t>(JobStatus::Converted);
    }
    // Only a Converted job gets here, whether it went to standard output or to a file; the other
    // endings have returned.
    report->outputBytes = png->size;
    digest(*png, report->sha256);
}

}  // namespace

// Size and digest are cleared first, so an early return leaves zeros and not older values. Width
// and height change only when a PNG header is recognised.
void describe_existing(const std::string &path, JobReport *report) {
    report->outputBytes = 0;
    memset(report->sha256, 0, sizeof report->sha256);
    // With O_NONBLOCK, opening a named pipe that has no writer does not wait.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return;
    struct stat info;
    // Testing the open descriptor instead of the path makes sure that the file checked is the file
    // read.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return;
    }
    Sha256 hash;
    sha256_init(&hash);
    // Reading piece by piece keeps memory use the same however large the file is.
    uint8_t buffer[65536];
    uint8_t head[24] = {0};
    uint64_t total = 0;
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // The first 24 bytes may arrive over several reads: with 10 already there, at most 14 more
        // are copied, to head + 10.
        if (total < sizeof head)
            memcpy(head + total, buffer, std::min(sizeof head - static_cast<size_t>(total), static_cast<size_t>(n)));
        sha256_update(&hash, buffer, static_cast<size_t>(n));
        total += static_cast<uint64_t>(n);
    }
    close(fd);
    sha256_final(&hash, report->sha256);
    report->outputBytes = total;
    static const uint8_t kSignature[16] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // The size test ensures that head was filled from the file. Width and height follow as two
    // 32-bit numbers, highest byte first: 0, 0, 3, 32 gives 3 * 256 + 32 = 800.
    if (total >= 24 && memcmp(head, kSignature, 16) == 0) {
        report->width = static_cast<int32_t>(head[16] << 24 | head[17] << 16 | head[18] << 8 | head[19]);
        report->height = static_cast<int32_t>(head[20] << 24 | head[21] << 16 | head[22] << 8 | head[23]);
    }
}

JobReport run_job(const Job &job, const Settings &settings, const std::vector<uint8_t> &standardInput,
                  std::string *payload) {
    JobReport report;
    // JobReport has no default values, so this gives the fields that run_decode leaves alone a
    // meaning: soundStatus NotAsked, an empty message and a picture size of 0.
    memset(&report, 0, sizeof report);
    report.kind = job.entry.kind;
    report.inputBytes = job.entry.bytes;
    const double started = now_seconds();
#ifdef IFSCONVERT_TEST_HOOKS
    apply_test_hook("start", job.entry.path);
#endif
    // Allocations by the tool's own strings can throw, while the library reports a lack of memory
    // as a code. Both end as IFSDECODE_ERR_MEMORY, and fields filled before the exception are
    // kept.
    try {
        run_decode(job, settings, standardInput, payload, &report);
    } catch (const std::bad_alloc &) {
        report.code = IFSDECODE_ERR_MEMORY;
        report.status = static_cast<int32_t>(JobStatus::Failed);
    }
    // Taken after the handler, so failed jobs carry their time as well.
    report.seconds = now_seconds() - started;
    return report;
}
