// JSON texts of the run: one manifest line per input, and the --info lines
// with the input's path put in front of the library's document.
#ifndef IFSCONVERT_MANIFEST_H
#define IFSCONVERT_MANIFEST_H

#include <cstdint>
#include <string>

#include "plan.h"
#include "pool.h"

// A JSON string literal for bytes: valid UTF-8 as it is, control characters,
// quote and backslash escaped, each byte of an invalid sequence as \u00XX.
std::string json_string(const std::string &bytes);

// "fixed", "region", "progressive", "video-poem", "video-fjf", "unsupported"
// or "unknown".
const char *variant_name(int32_t kind);

// "converted", "skipped", "failed" or "not-a-picture".
const char *status_name(const Outcome &outcome);

// The short text of an outcome: the library's code text, or what happened to
// the worker ("worker crashed (signal 11)", "timed out after 5 s").
std::string outcome_text(const Outcome &outcome, const Settings &settings);

// One manifest object and its line end.
std::string manifest_line(const Job &job, const Outcome &outcome, const Settings &settings);

// The library's information document with "input" as its first member.
std::string info_line(const Job &job, const std::string &document);

#endif
