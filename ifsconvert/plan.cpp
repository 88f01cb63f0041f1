// Output names and the collision check, made before anything is written.
#include "plan.h"

#include <sys/stat.h>

#include <map>

#include "ascii_text.h"
#include "ifsdecode.h"

namespace {

// Keeps the trailing slash, so "/x.fif" gives "/" and stays distinct from a bare "x.fif", which
// gives "" for the current directory.
std::string directory_part(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return path.substr(0, slash + 1);
}

std::string base_part(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An empty directory must not gain a slash, which would turn a relative name into one at the root.
std::string under(const std::string &directory, const std::string &name) {
    if (directory.empty()) return name;
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

// Where the outputs of an entry go, without the file name: beside the input,
// or the entry's place under -o DIR.
std::string output_directory(const Entry &entry, const Settings &settings) {
    // With -o DIR, a file named on the command line goes straight into DIR, while one found in a
    // walk keeps its subfolders: relative "a/b.fif" with -o out gives "out/a/".
    if (settings.outputDirectory.empty()) return directory_part(entry.path);
    if (entry.named) return settings.outputDirectory;
    return under(settings.outputDirectory, directory_part(entry.relative));
}

}  // namespace

std::string output_name(const std::string &baseName, const char *extension) {
    // The 4 is the length of ".fif". Different inputs can meet here, as "a.fif" and "a" both give
    // "a.png"; the claim check in plan_jobs catches that.
    if (has_fif_extension(baseName.c_str())) return baseName.substr(0, baseName.size() - 4) + extension;
    return baseName + extension;
}

// Works on the text alone and leaves ".." in place, since dropping it could name another file
// behind a symbolic link. "./a//b/" becomes "a/b", "/" stays "/" and "" becomes ".".
std::string normal_path(const std::string &path) {
    const bool absolute = !path.empty() && path[0] == '/';
    std::string result;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".") {
            if (!result.empty()) result += '/';
            result += part;
        }
        start = end + 1;
    }
    return absolute ? "/" + result : (result.empty() ? "." : result);
}

bool plan_jobs(const std::vector<Entry> &entries, const Settings &settings, std::vector<Job> *jobs,
               std::string *error) {
    const bool toStandardOutput = settings.outputDirectory == "-";
    std::map<std::string, std::string> claimed;  // normal output path -> input that writes it
    // The pictures' own names: an output may replace an earlier output found
    // in the walk (with --overwrite), never a picture that is converted.
    std::map<std::string, bool> inputs;
    // Filled before the planning loop so that an output is also checked against inputs that come
    // later.
    for (const Entry &entry : entries)
        if (entry.picture && entry.path != "-") inputs[normal_path(entry.path)] = true;

    // PNG and sound names go through this one map, keyed by normal_path, so "./a.png" and "a.png"
    // count as the same file.
    auto claim = [&](const std::string &path, const std::string &input) {
        const std::string key = normal_path(path);
        auto found = claimed.find(key);
        if (found != claimed.end()) {
            *error = "\"" + input + "\" and \"" + found->second + "\" would both be written to \"" + path + "\"";
            return false;
        }
        if (inputs.count(key)) {
            *error = "the output \"" + path + "\" of \"" + input + "\" is an input itself";
            return false;
        }
        claimed[key] = input;
        return true;
    };

    for (const Entry &entry : entries) {
        Job job;
        job.entry = entry;
        if (!entry.picture) {
            job.state = JobState::NotPicture;
        } else if (settings.info) {
            // Nothing is written.
        } else if (toStandardOutput) {
            if (!entry.named) {
                *error = "-o - writes one picture: \"" + settings.inputs[entry.inputIndex] + "\" is a directory";
                return false;
            }
            job.output = "-";
        } else {
            const std::string directory = output_directory(entry, settings);
            job.output = under(directory, output_name(base_part(entry.path), ".png"));
            // The claim comes before the existence check, so even a picture that will be skipped
            // reserves its names.
            if (!claim(job.output, entry.path)) return false;
            if (settings.extractSound) {
                job.sound = under(directory, output_name(base_part(entry.path), ".wav"));
                if (!claim(job.sound, entry.path)) return false;
            }
            struct stat info;
            // lstat also sees a dangling symbolic link, so that name counts as taken. A soundOnly
            // job stays Pending and still gets a worker; a Skipped one does not.
            if (!settings.overwrite && lstat(job.output.c_str(), &info) == 0) {
                // A PNG from a run without --extract-sound still gets its sound.
                if (!job.sound.empty() && entry.kind == IFSDECODE_KIND_REGION && lstat(job.sound.c_str(), &info) != 0)
                    job.soundOnly = true;
                else
                    job.state = JobState::Skipped;
            }
        }
        // Each entry yields one job, in entry order; main emits its lines by walking this vector.
        jobs->push_back(job);
    }
    return true;
}
