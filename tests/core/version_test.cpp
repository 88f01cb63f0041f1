// The generated version header: its numbers and strings agree, and the
// information report names the library with the short string.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ifsdecode.h"

TEST(Version, NumbersStringsAndReportLineAgree) {
    const std::string shortVersion =
        std::to_string(IFSDECODE_VERSION_MAJOR) + "." + std::to_string(IFSDECODE_VERSION_MINOR);
    EXPECT_EQ(shortVersion, IFSDECODE_VERSION_SHORT);
    EXPECT_EQ(shortVersion + "." + std::to_string(IFSDECODE_VERSION_PATCH), IFSDECODE_VERSION_STRING);

    ifsdecode_result *result = ifsdecode_process("", nullptr, IFSDECODE_MODUS_INFO);
    ASSERT_NE(result, nullptr);
    ASSERT_NE(result->text, nullptr);
    const std::string report = result->text;
    free(result);
    EXPECT_EQ(report.rfind("Library: libifsdecode " IFSDECODE_VERSION_SHORT "\n", 0), 0u) << report;
}
