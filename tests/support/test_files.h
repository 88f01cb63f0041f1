// File helpers for tests: a temporary directory removed on destruction, and
// whole-file read and write.
#ifndef IFSDECODE_TEST_FILES_H
#define IFSDECODE_TEST_FILES_H

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    // path + "/" + name
    std::string file(const std::string &name) const;
};

void write_file(const std::string &path, const Bytes &bytes);
void write_file(const std::string &path, const std::string &text);
Bytes read_file(const std::string &path);
bool file_exists(const std::string &path);

// Little-endian appenders for building fixtures.
void put_u8(Bytes &out, uint32_t value);
void put_u16le(Bytes &out, uint32_t value);
void put_u32le(Bytes &out, uint32_t value);
void put_text(Bytes &out, const std::string &text);  // without terminator
void set_u16le(Bytes &out, size_t offset, uint32_t value);
void set_u32le(Bytes &out, size_t offset, uint32_t value);

#endif
