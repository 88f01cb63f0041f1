// The file size query and the lines the tool prints after a successful
// conversion: the success line, the picture size and the two file sizes. Kept
// apart from main so that they can be tested without a decodable input file.
#ifndef IFSDECODE_TOOL_SUCCESS_LINES_H
#define IFSDECODE_TOOL_SUCCESS_LINES_H

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

// Takes the size of a regular file with stat (links followed) as a signed
// 32-bit value. Nothing is opened, so a named pipe or a device never blocks
// the query. Returns false (and *size = -1) when the name is not an existing
// regular file; whether a file exists is taken from the return value, so a
// file whose size wraps to -1 still counts as existing.
inline bool query_file_size(const char *path, int32_t *size) {
    *size = -1;
    struct stat info;
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    *size = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(info.st_size)));
    return true;
}

// Writes the size in decimal with "," between groups of three digits counted
// from the right (1234567 -> "1,234,567", -1 -> "-1"). `out` needs 16 bytes.
inline void format_grouped_decimal(int32_t size, char *out) {
    uint32_t magnitude = size < 0 ? 0u - static_cast<uint32_t>(size) : static_cast<uint32_t>(size);
    char digits[16];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    int length = 0;
    if (size < 0) out[length++] = '-';
    for (int i = count - 1; i >= 0; --i) {
        out[length++] = digits[i];
        if (i != 0 && i % 3 == 0) out[length++] = ',';
    }
    out[length] = '\0';
}

// "  <label, 16 columns> <size> bytes", with a KB value from 1,024 bytes and
// an MB value from 1,048,576 bytes.
inline void write_size_line(FILE *out, const char *label, int32_t size) {
    char grouped[16];
    format_grouped_decimal(size, grouped);
    if (size < 1024)
        fprintf(out, "  %-16s %s bytes\n", label, grouped);
    else if (size < 1048576)
        fprintf(out, "  %-16s %s bytes (%.1f KB)\n", label, grouped, size / 1024.0);
    else
        fprintf(out, "  %-16s %s bytes (%.2f MB)\n", label, grouped, size / 1048576.0);
}

inline void write_success_lines(FILE *out, bool replaced, int32_t width, int32_t height, int32_t fifSize,
                                int32_t pngSize) {
    fprintf(out, "Success: PNG file written%s.\n", replaced ? " (existing file replaced)" : "");
    fprintf(out, "  %-16s %d x %d pixels\n", "Image size:", static_cast<int>(width), static_cast<int>(height));
    write_size_line(out, "FIF file size:", fifSize);
    write_size_line(out, "PNG file size:", pngSize);
}

#endif
