/*
 * Creates and removes scratch directories, moves whole files between disk and byte vectors, and
 * lays out little-endian integers. The text overload of write_file converts to bytes and uses the
 * binary one, so neither translates line ends. The 32-bit helpers split a value into two 16-bit
 * halves, low half first.
 */
#include "support/test_files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ifsdecode-test-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in place, so it needs a writable, null-terminated copy of the
    // pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    path = buffer.data();
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Owner rights come back first, since remove_all could not empty a directory that a test had
    // made read-only. Errors are swallowed because a throwing destructor would end the program.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path, ignored);
}

std::string TempDir::file(const std::string &name) const { return path + "/" + name; }

void write_file(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

void write_file(const std::string &path, const std::string &text) { write_file(path, Bytes(text.begin(), text.end())); }

Bytes read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string &path) {
    std::error_code ignored;
    // Looks at the link itself, so a dangling symbolic link still counts as existing.
    return std::filesystem::symlink_status(path, ignored).type() != std::filesystem::file_type::not_found;
}

void put_u8(Bytes &out, uint32_t value) { out.push_back(static_cast<uint8_t>(value)); }
void put_u16le(Bytes &out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}
void put_u32le(Bytes &out, uint32_t value) {
    put_u16le(out, value & 0xFFFF);
    put_u16le(out, value >> 16);
}
void put_text(Bytes &out, const std::string &text) { out.insert(out.end(), text.begin(), text.end()); }
void set_u16le(Bytes &out, size_t offset, uint32_t value) {
    // at() throws std::out_of_range instead of growing the vector.
    out.at(offset) = static_cast<uint8_t>(value);
    out.at(offset + 1) = static_cast<uint8_t>(value >> 8);
}
void set_u32le(Bytes &out, size_t offset, uint32_t value) {
    set_u16le(out, offset, value & 0xFFFF);
    set_u16le(out, offset + 2, value >> 16);
}
