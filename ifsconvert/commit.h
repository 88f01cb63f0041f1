// Committing an output file whole or not at all: the bytes go to a temporary
// file in the target's directory, are flushed to the device, and the file is
// then renamed into place. Without overwrite the rename refuses an existing
// name, so two runs never replace each other's pictures.
#ifndef IFSCONVERT_COMMIT_H
#define IFSCONVERT_COMMIT_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

enum class CommitResult { Written, Exists, Failed };

// The temporary name a worker uses for one of its outputs (slot 0 the PNG,
// 1 the sound), so that the parent can remove it when the worker dies.
std::string temporary_name(const std::string &path, pid_t worker, int slot);

CommitResult commit_file(const std::string &path, const uint8_t *data, size_t size, bool overwrite, int slot,
                         std::string *error);

// Creates the directory and its missing parents.
bool make_directories(const std::string &directory, std::string *error);

#ifdef IFSCONVERT_TEST_HOOKS
// The fault hooks of the tests' copy of the program, at two stages: "start"
// of a worker (with the input path) and "written" (with an output path, once
// its temporary file is complete and before it is renamed).
void apply_test_hook(const char *stage, const std::string &path);
#endif

// Writes everything to fd, retrying short writes and interruptions.
bool write_all(int fd, const uint8_t *data, size_t size);

#endif
