// Commit of a finished PNG stream to its file name.
//
// What happens depends on what the name refers to:
//
// - nothing, or a regular file: the stream goes into a new file in the
//   target's directory, which is flushed to the device and then renamed over
//   the target, so the name never refers to a half-written file and an
//   existing file is either replaced whole or left exactly as it was. The new
//   file is created unnamed (O_TMPFILE) where the file system allows it and
//   only gets a name (pngPath + ".tmp", or ".tmp." and a unique suffix when
//   that is taken) once it is complete; a run killed while writing then leaves
//   nothing behind. Elsewhere it is created under that name from the start,
//   exclusively (an existing file or link of that name is neither followed nor
//   truncated). Either way it gets the permissions of an ordinary new file
//   (0666 minus the umask).
// - a symbolic link, or a chain of them, ending at a regular file or at a name
//   that does not exist yet: the same, at the path the chain ends at, so the
//   link stays a link and names the new picture. A chain longer than 40 links
//   (a loop among them) is refused, and so is a link that the kernel's
//   protected-symlinks rule would not follow: one inside a sticky,
//   world-writable directory, owned neither by the caller nor by the
//   directory's owner.
// - a character device or a named pipe: the stream is written straight into
//   it, with no temporary file and no rename.
// - anything else (a directory, a block device, a socket): refused, untouched.
//
// Returns 0; -9 when memory runs out or the stream has failed (nothing is
// touched then); -11 when the target is refused or cannot be written,
// flushed, closed or renamed into place.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <utility>

#include "heap.h"
#include "ifsdecode.h"
#include "png/png_commit.h"

namespace {

constexpr int kNameAttempts = 100;
constexpr size_t kSuffixRoom = 32;  // ".tmp." and up to 16 hex digits, with room to spare
constexpr int kLinkLimit = 40;      // as many links as the kernel follows in one lookup

// Texts on the heap, released on every path.
using HeapText = HeapArray<char>;

HeapText copy_text(const char *text, size_t length) {
    HeapText copy = heap_array<char>(static_cast<uint64_t>(length) + 1);
    if (!copy) return copy;
    memcpy(copy.get(), text, length);
    copy[length] = '\0';
    return copy;
}

// The directory part of a path: everything before its last "/" ("/" itself
// for a name in the root), or "." for a name without a "/".
HeapText directory_of(const char *path) {
    const char *slash = strrchr(path, '/');
    if (!slash) return copy_text(".", 1);
    if (slash == path) return copy_text("/", 1);
    return copy_text(path, static_cast<size_t>(slash - path));
}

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

// The file image being written: its spans, and how far the writes have come.
struct SpanWriter {
    const PngSpan *spans;
    uint64_t count;
    uint64_t index;   // the span the next byte comes from
    uint64_t offset;  // bytes of it already written
};

// Spans handed to one write request, and the bytes one request asks for at
// most (the system takes a little under 2 GiB per call).
#if defined(IOV_MAX)
constexpr int kSpansPerWrite = IOV_MAX < 1024 ? IOV_MAX : 1024;
#else
constexpr int kSpansPerWrite = 16;  // the least that every system takes
#endif
constexpr uint64_t kBytesPerWrite = 1u << 30;

// Writes every span, retrying short writes and interrupted calls: a request
// that comes back short is taken up again at the first byte not written.
bool write_all(int fd, SpanWriter *writer) {
    for (;;) {
        while (writer->index < writer->count && writer->offset == writer->spans[writer->index].length) {
            ++writer->index;
            writer->offset = 0;
        }
        if (writer->index == writer->count) return true;
        struct iovec vectors[kSpansPerWrite];
        int used = 0;
        uint64_t requested = 0;
        for (uint64_t i = writer->index; i < writer->count && used < kSpansPerWrite && requested < kBytesPerWrite;
             ++i) {
            const uint64_t skip = i == writer->index ? writer->offset : 0;
            uint64_t length = writer->spans[i].length - skip;
            if (length == 0) continue;
            if (length > kBytesPerWrite - requested) length = kBytesPerWrite - requested;
            vectors[used].iov_base = const_cast<uint8_t *>(writer->spans[i].data + skip);
            vectors[used].iov_len = static_cast<size_t>(length);
            requested += length;
            ++used;
        }
        ssize_t written = writev(fd, vectors, used);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        // Past the spans written whole, into the one the write ended in.
        uint64_t done = static_cast<uint64_t>(written);
        while (done > 0) {
            const uint64_t left = writer->spans[writer->index].length - writer->offset;
            const uint64_t take = done < left ? done : left;
            writer->offset += take;
            done -= take;
            if (writer->offset == writer->spans[writer->index].length) {
                ++writer->index;
                writer->offset = 0;
            }
        }
    }
}

// The file image to commit, as spans in file order.
struct FileImage {
    const PngSpan *spans;
    uint64_t count;
};

bool write_image(int fd, const FileImage &image) {
    SpanWriter writer = {image.spans, image.count, 0, 0};
    return write_all(fd, &writer);
}

// ---------------------------------------------------------------------------
// What the target is

enum class TargetKind { kFile, kStream };

struct Target {
    TargetKind kind = TargetKind::kFile;
    HeapText path;          // kFile: the name to commit to; kStream: the node to open
    bool noFollow = false;  // kStream: path is the device or pipe itself, not a link to it
};

// The kernel's protected-symlinks rule: a link inside a sticky, world-writable
// directory is followed only by its owner or when the directory's owner owns
// it too. Returns 0 when the link may be followed, -9 or -11.
int check_link_may_be_followed(const char *linkPath, const struct stat &link) {
    HeapText directory = directory_of(linkPath);
    if (!directory) return IFSDECODE_ERR_MEMORY;
    struct stat parent;
    if (stat(directory.get(), &parent) != 0) return IFSDECODE_ERR_WRITE;
    if (!(parent.st_mode & S_ISVTX) || !(parent.st_mode & S_IWOTH)) return 0;
    if (link.st_uid == geteuid() || link.st_uid == parent.st_uid) return 0;
    return IFSDECODE_ERR_WRITE;
}

// The contents of a link, NUL-terminated; empty when memory runs out (with
// *memory set) or the link cannot be read.
HeapText read_link(const char *path, const struct stat &link, bool *memory) {
    size_t room = link.st_size > 0 ? static_cast<size_t>(link.st_size) + 1 : 256;
    for (;;) {
        HeapText contents = heap_array<char>(room);
        if (!contents) {
            *memory = true;
            return contents;
        }
        ssize_t length = readlink(path, contents.get(), room);
        if (length < 0) return HeapText();
        if (static_cast<size_t>(length) < room) {
            contents[static_cast<size_t>(length)] = '\0';
            return contents;
        }
        if (room > (SIZE_MAX >> 2)) {
            *memory = true;
            return HeapText();
        }
        room *= 2;
    }
}

// The path a link's contents name: an absolute text as it is, a relative one
// taken from the directory that holds the link.
HeapText link_destination(const char *linkPath, const char *contents) {
    const char *slash = strrchr(linkPath, '/');
    if (contents[0] == '/' || !slash) return copy_text(contents, strlen(contents));
    size_t prefix = static_cast<size_t>(slash - linkPath) + 1;
    size_t rest = strlen(contents);
    HeapText joined = heap_array<char>(static_cast<uint64_t>(prefix) + rest + 1);
    if (!joined) return joined;
    memcpy(joined.get(), linkPath, prefix);
    memcpy(joined.get() + prefix, contents, rest + 1);
    return joined;
}

// Follows the name link by link (so that every link can be checked) and
// decides what the commit does. Returns 0, -9 or -11.
int resolve_target(const char *pngPath, Target *target) {
    target->path = copy_text(pngPath, strlen(pngPath));
    if (!target->path) return IFSDECODE_ERR_MEMORY;
    for (int links = 0;; ++links) {
        const char *current = target->path.get();
        struct stat info;
        if (lstat(current, &info) != 0) {
            if (links == 0) {
                // Nothing there (or a directory on the way is missing or
                // unreadable): a new file, whose creation reports the rest.
                target->kind = TargetKind::kFile;
                return 0;
            }
            // A link whose text names nothing. The kernel may still reach an
            // object through it (the descriptor links under /proc, such as
            // /dev/stdout, name pipes and terminals by texts like
            // "pipe:[1234]"): only a stream is taken from there; otherwise a
            // name that the kernel cannot reach either is created.
            struct stat followed;
            if (stat(pngPath, &followed) == 0) {
                if (!S_ISCHR(followed.st_mode) && !S_ISFIFO(followed.st_mode)) return IFSDECODE_ERR_WRITE;
                target->kind = TargetKind::kStream;
                target->path = copy_text(pngPath, strlen(pngPath));
                target->noFollow = false;
                return target->path ? 0 : IFSDECODE_ERR_MEMORY;
            }
            if (errno != ENOENT) return IFSDECODE_ERR_WRITE;
            target->kind = TargetKind::kFile;
            return 0;
        }
        if (S_ISREG(info.st_mode)) {
            target->kind = TargetKind::kFile;
            return 0;
        }
        if (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode)) {
            target->kind = TargetKind::kStream;
            target->noFollow = true;
            return 0;
        }
        if (!S_ISLNK(info.st_mode)) return IFSDECODE_ERR_WRITE;
        if (links == kLinkLimit) return IFSDECODE_ERR_WRITE;
        int allowed = check_link_may_be_followed(current, info);
        if (allowed != 0) return allowed;
        bool memory = false;
        HeapText contents = read_link(current, info, &memory);
        if (!contents) return memory ? IFSDECODE_ERR_MEMORY : IFSDECODE_ERR_WRITE;
        HeapText next = link_destination(current, contents.get());
        if (!next) return IFSDECODE_ERR_MEMORY;
        target->path = std::move(next);
    }
}

// ---------------------------------------------------------------------------
// Writing

int commit_to_stream(const FileImage &image, const Target &target) {
    int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (target.noFollow ? O_NOFOLLOW : 0);
    int fd;
    do {
        fd = open(target.path.get(), flags);  // a pipe's open waits for its reader
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return IFSDECODE_ERR_WRITE;
    // Decided again on the opened object, so that a name swapped in the
    // meantime cannot turn the write into something else.
    struct stat info;
    bool ok = fstat(fd, &info) == 0 && (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode));
    if (ok) ok = write_image(fd, image);
    if (close(fd) != 0) ok = false;
    return ok ? 0 : IFSDECODE_ERR_WRITE;
}

// Gives the complete unnamed file its first free temporary name. Returns 1
// when it has one, 0 when linking is not possible here (the caller falls back
// to a named file), -1 when no free name was found.
int name_unnamed_file(int fd, char *temporary, size_t pathLength) {
    char self[40];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        write_temporary_suffix(temporary + pathLength, attempt);
        // Through the descriptor's /proc entry, which any user may link; the
        // direct form needs a privilege and only helps where /proc is missing.
        int linked = linkat(AT_FDCWD, self, AT_FDCWD, temporary, AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno == ENOENT) linked = linkat(fd, "", AT_FDCWD, temporary, AT_EMPTY_PATH);
        if (linked == 0) return 1;
        if (errno != EEXIST && errno != EINTR) return 0;
    }
    return -1;
}

// Creates the temporary file under its first free name. Returns the
// descriptor or -1.
int create_named_file(char *temporary, size_t pathLength) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        write_temporary_suffix(temporary + pathLength, attempt);
        int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST && errno != EINTR) return -1;
    }
    return -1;
}

// Writes the whole stream and pushes it to the device, so that a write error
// the system reports late is still seen before the file gets its name.
bool write_and_flush(int fd, const FileImage &image) {
    return write_image(fd, image) && fsync(fd) == 0;
}

int commit_to_file(const FileImage &image, const char *path, PngTemporaryFile temporaryFile) {
    size_t pathLength = strlen(path);
    if (pathLength > SIZE_MAX - kSuffixRoom) return IFSDECODE_ERR_MEMORY;
    HeapText directory = directory_of(path);
    HeapText temporary = heap_array<char>(static_cast<uint64_t>(pathLength) + kSuffixRoom);
    if (!directory || !temporary) return IFSDECODE_ERR_MEMORY;
    memcpy(temporary.get(), path, pathLength);

    bool named = false;  // the temporary name exists and must go if the commit fails
    bool ok = false;
    bool done = false;
    if (temporaryFile == PngTemporaryFile::kUnnamedFirst) {
        int fd = open(directory.get(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ok = write_and_flush(fd, image);
            int naming = ok ? name_unnamed_file(fd, temporary.get(), pathLength) : -1;
            if (close(fd) != 0) ok = false;
            named = naming == 1;
            ok = ok && named;
            // The data is written but cannot be linked here: write it again
            // under a name. Any other failure is final.
            done = naming != 0;
        }
    }
    if (!done) {
        int fd = create_named_file(temporary.get(), pathLength);
        if (fd < 0) return IFSDECODE_ERR_WRITE;
        named = true;
        ok = write_and_flush(fd, image);
        if (close(fd) != 0) ok = false;
    }
    if (ok && rename(temporary.get(), path) != 0) ok = false;
    if (!ok && named) unlink(temporary.get());
    return ok ? 0 : IFSDECODE_ERR_WRITE;
}

}  // namespace

namespace {

int commit_image(const FileImage &image, const char *pngPath, bool *streamed, PngTemporaryFile temporaryFile) {
    Target target;
    int code = resolve_target(pngPath, &target);
    if (code != 0) return code;
    if (target.kind == TargetKind::kFile) return commit_to_file(image, target.path.get(), temporaryFile);
    code = commit_to_stream(image, target);
    if (code == 0 && streamed) *streamed = true;
    return code;
}

}  // namespace

int png_commit_file(const GrowBuffer *stream, const char *pngPath, bool *streamed,
                    PngTemporaryFile temporaryFile) {
    if (streamed) *streamed = false;
    if (!pngPath || !*pngPath) return IFSDECODE_ERR_WRITE;
    if (stream->failed || (stream->length > 0 && !stream->data)) return IFSDECODE_ERR_MEMORY;
    const PngSpan whole = {stream->data, stream->length};
    return commit_image(FileImage{&whole, 1}, pngPath, streamed, temporaryFile);
}

int png_commit_spans(const PngSpan *spans, uint64_t count, const char *pngPath, bool *streamed,
                     PngTemporaryFile temporaryFile) {
    if (streamed) *streamed = false;
    if (!pngPath || !*pngPath) return IFSDECODE_ERR_WRITE;
    if (count > 0 && !spans) return IFSDECODE_ERR_MEMORY;
    for (uint64_t i = 0; i < count; ++i)
        if (spans[i].length > 0 && !spans[i].data) return IFSDECODE_ERR_MEMORY;
    return commit_image(FileImage{spans, count}, pngPath, streamed, temporaryFile);
}
