// Every corpus seed and sample gives exactly the released codes and bytes in
// modus 2 and modus 3. The table changes only through
// scripts/update_golden_digests.sh, run on purpose when an output is meant to
// change.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/corpus_digest.h"

TEST(GoldenDigests, EveryCorpusFileMatchesTheTable) {
    std::ifstream in(golden_digest_path(IFSDECODE_SOURCE_DIR));
    ASSERT_TRUE(in) << "missing " << golden_digest_path(IFSDECODE_SOURCE_DIR);
    std::vector<std::string> expected;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') expected.push_back(line);
    const std::vector<std::string> actual = corpus_digest_lines(IFSDECODE_SOURCE_DIR);
    ASSERT_GT(expected.size(), 0u);
    size_t common = std::min(expected.size(), actual.size());
    for (size_t i = 0; i < common; ++i) EXPECT_EQ(actual[i], expected[i]);
    EXPECT_EQ(actual.size(), expected.size()) << "files were added or removed: regenerate the table on purpose";
}
