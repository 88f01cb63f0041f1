// Digests of whole-file results: every seed file of the fuzz corpus and every
// bundled sample, decoded through ifsdecode_process in modus 2 (PNG bytes)
// and modus 3 (report), each reduced to its code, payload size and CRC-32.
// The golden table in tests/golden/ holds the digests of the released
// behaviour; any changed output byte changes a line.
#ifndef IFSDECODE_TEST_CORPUS_DIGEST_H
#define IFSDECODE_TEST_CORPUS_DIGEST_H

#include <string>
#include <vector>

// One line per .fif file, sorted by name within each folder:
// "<folder>/<name> m2 <code> <size> <crc> m3 <code> <size> <crc>".
// Each file is decoded from a temporary folder that also holds the fixture
// writers' default template "stone.ftt" and the .ftt files of its own
// folder; in the report, that folder's path is replaced by "@DIR@" so the
// digest does not depend on where it ran.
std::vector<std::string> corpus_digest_lines(const std::string &sourceDir);

// The checked-in table's path under the source tree.
std::string golden_digest_path(const std::string &sourceDir);

#endif
