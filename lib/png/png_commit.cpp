// Commit of a finished PNG stream to its file name.
//
// The stream is written to a new temporary file next to the target and then
// renamed over it, so the target name never refers to a half-written file.
// The temporary file is created exclusively (an existing file or link of that
// name is neither followed nor truncated) with the permissions of an ordinary
// new file (0666 minus the umask); its name is pngPath + ".tmp", or, when that
// name is taken, pngPath + ".tmp." and a unique suffix. Whatever happens, no
// temporary file remains, and an existing file at pngPath is either replaced
// whole by the rename or left exactly as it was.
//
// Returns 0; -9 when the temporary name cannot be allocated or the stream has
// failed; -11 when the file cannot be created, written, flushed, closed or
// renamed into place.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "png/png_encoder.h"

namespace {

constexpr int kNameAttempts = 100;
constexpr size_t kSuffixRoom = 32;  // ".tmp." and up to 16 hex digits, with room to spare

// Writes ".tmp" (attempt 0) or ".tmp.<hex>" with a value that differs per
// process, per moment and per attempt after the target name.
void write_temporary_suffix(char *end, int attempt) {
    if (attempt == 0) {
        memcpy(end, ".tmp", 5);
        return;
    }
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t value = (static_cast<uint64_t>(getpid()) << 40) ^ (static_cast<uint64_t>(now.tv_nsec) << 8) ^
                     static_cast<uint64_t>(now.tv_sec) ^ (static_cast<uint64_t>(attempt) * 0x9E3779B97F4A7C15ull);
    snprintf(end, kSuffixRoom, ".tmp.%016llx", static_cast<unsigned long long>(value));
}

bool write_all(int fd, const uint8_t *data, uint64_t length) {
    while (length > 0) {
        size_t request = length > (1u << 30) ? (1u << 30) : static_cast<size_t>(length);
        ssize_t written = write(fd, data, request);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        length -= static_cast<uint64_t>(written);
    }
    return true;
}

}  // namespace

int png_commit_file(const GrowBuffer *stream, const char *pngPath) {
    if (!pngPath || !*pngPath) return -11;
    if (stream->failed || (stream->length > 0 && !stream->data)) return -9;
    size_t pathLength = strlen(pngPath);
    if (pathLength > SIZE_MAX - kSuffixRoom) return -9;
    char *temporary = static_cast<char *>(malloc(pathLength + kSuffixRoom));
    if (!temporary) return -9;
    memcpy(temporary, pngPath, pathLength);

    int fd = -1;
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
        write_temporary_suffix(temporary + pathLength, attempt);
        fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST && errno != EINTR) break;
    }
    if (fd < 0) {
        free(temporary);
        return -11;
    }

    bool ok = write_all(fd, stream->data, stream->length);
    // Push the bytes to the device before the rename, so that a write error
    // the system reports late is still seen, and the renamed file is whole.
    if (ok && fsync(fd) != 0) ok = false;
    if (close(fd) != 0) ok = false;
    if (ok && rename(temporary, pngPath) != 0) ok = false;
    if (!ok) unlink(temporary);
    free(temporary);
    return ok ? 0 : -11;
}
