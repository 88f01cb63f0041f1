// Finding the inputs: named files as they are, directories walked
// recursively, every file found there recognised by its first eight bytes.
#ifndef IFSCONVERT_WALK_H
#define IFSCONVERT_WALK_H

#include <cstdint>
#include <string>
#include <vector>

struct Entry {
    std::string path;      // as reached from the command line: root + "/" + relative
    std::string relative;  // below the walked directory ("" for a named file)
    size_t inputIndex;     // which command-line input it came from
    bool named;            // named on the command line (or standard input)
    bool picture;          // a fractal file to decode (always true for named files)
    int32_t kind;          // ifsdecode_classify of the first bytes; 0 when unreadable
    uint64_t bytes;        // file size
};

// Appends the entries of every input, in command-line order and, inside a
// directory, in byte order of the names. Templates (.ftt, any case) and files
// whose first bytes carry no known signature are kept as non-pictures; links
// to directories are not followed. An unreadable directory gives *error.
bool walk_inputs(const std::vector<std::string> &inputs, std::vector<Entry> *entries, std::string *error);

// True when name ends in ".ftt" in any ASCII letter case.
bool is_template_name(const std::string &name);

#endif
