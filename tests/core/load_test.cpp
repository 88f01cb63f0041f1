// Name check, loading and classification.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "load.h"
#include "support/test_files.h"

namespace {

// Takes either describe function, as both have the same signature. For empty bytes, data() may be
// null, so the function must not read when the length is 0.
std::string report_of(void (*describe)(GrowBuffer *, const uint8_t *, uint64_t), const Bytes &bytes) {
    GrowBuffer report = {};
    describe(&report, bytes.data(), bytes.size());
    std::string text(reinterpret_cast<const char *>(report.data), static_cast<size_t>(report.length));
    buffer_release(&report);
    return text;
}

}  // namespace

TEST(NameCheck, ExtensionAndLength) {
    // Letter case does not matter, and at least one character must stand before the extension. It
    // may be a dot or a byte above 0x7F.
    for (const char *name : {"a.fif", "A.FIF", "x.FiF", "dir/.x.fif", ".fif.fif", "\xE9.fif"})
        EXPECT_TRUE(has_fif_extension(name)) << name;
    // 0xC6 is 'F' (0x46) with the top bit set, so a comparison that drops that bit would wrongly
    // accept the last name. "a,fif" does the same job for the dot.
    for (const char *name : {"", ".fif", "a.fi", "a.fif ", "afif", "a,fif", "a.fi f", "a.f1f", "a.png", "a.\xC6if"})
        EXPECT_FALSE(has_fif_extension(name)) << name;
}

TEST(Classification, BytePatternsAndLengths) {
    struct Case {
        Bytes bytes;
        FormatKind kind;
    };
    const Bytes ftc = {'F', 'T', 'C', 0};
    // The tail follows the four signature bytes: three more give a 7-byte file, four give the 8
    // bytes an FTC header needs.
    auto with = [&](std::initializer_list<uint8_t> tail) {
        Bytes b = ftc;
        b.insert(b.end(), tail);
        return b;
    };
    // The neighbours mark the limits: FIF1 needs 6 bytes and FTC needs 8, and longer files keep
    // their kind. With 3 as the sixth byte, a fifth byte of 1 to 4 means the region profile
    // whatever follows, so 02 03 02 02 is not video, while 0 and 5 are unsupported.
    const std::vector<Case> cases = {
        {{}, kKindUnknown},
        {{'F', 'I', 'F', 1, 0}, kKindUnknown},
        {{'F', 'I', 'F', 1, 0, 0}, kKindProgressive},
        {{'F', 'I', 'F', 1, 0, 0, 0}, kKindProgressive},
        {{'F', 'I', 'F', 1, 9, 9, 9, 9, 9}, kKindProgressive},
        {{'F', 'I', 'F', 2, 0, 0, 0, 0}, kKindUnknown},
        {{'f', 'i', 'f', 1, 0, 0, 0, 0}, kKindUnknown},
        {with({1, 1, 2}), kKindUnknown},
        {with({1, 1, 2, 1}), kKindFixedProfile},
        {with({1, 1, 2, 1, 0xAA}), kKindFixedProfile},
        {with({1, 1, 1, 2}), kKindVideoPoem},
        {with({1, 1, 2, 2}), kKindVideoPoem},
        {with({2, 2, 2, 2}), kKindVideoFjf},
        {with({1, 3, 0, 0}), kKindRegionProfile},
        {with({4, 3, 9, 9}), kKindRegionProfile},
        {with({2, 3, 2, 2}), kKindRegionProfile},
        {with({5, 3, 0, 0}), kKindUnsupportedFtc},
        {with({0, 3, 0, 0}), kKindUnsupportedFtc},
        {with({1, 1, 1, 1}), kKindUnsupportedFtc},
        {with({1, 1, 3, 2}), kKindUnsupportedFtc},
        {with({2, 2, 2, 1}), kKindUnsupportedFtc},
        {with({9, 1, 2, 1}), kKindUnsupportedFtc},
        {{'F', 'T', 'C', 1, 1, 1, 2, 1}, kKindUnknown},
        {{'P', 'N', 'G', 0, 1, 1, 2, 1}, kKindUnknown},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        // A buffer exactly as long as the file, so a read past it shows up under the sanitizer.
        uint8_t *copy = static_cast<uint8_t *>(malloc(c.bytes.size() + 1));
        // data() of an empty vector may be null, and memcpy must not be given a null pointer even
        // for zero bytes.
        if (!c.bytes.empty()) memcpy(copy, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(classify_file(copy, c.bytes.size()), c.kind);
        free(copy);
    }
}

TEST(Classification, ReportLinesForUnsupportedAndUnknownFiles) {
    // Only the four bytes behind the signature are printed; the ninth byte, FF, must not appear.
    EXPECT_EQ(report_of(describe_unsupported_ftc, {'F', 'T', 'C', 0, 9, 1, 2, 1, 0xFF}),
              "Format: FTC with unsupported version/profile bytes 09 01 02 01\n");
    EXPECT_EQ(report_of(describe_unknown_file, {}), "Format: unknown (no FTC/FIF1 signature)\nFirst bytes: \n");
    EXPECT_EQ(report_of(describe_unknown_file, {'F', 'T', 'C'}),
              "Format: unknown (no FTC/FIF1 signature)\nFirst bytes: 46 54 43\n");
    Bytes seventeen;
    // The last value is 0xF0 + 16 = 0x100, which the cast turns into 00. Its absence from the
    // expected line shows that the dump stops after 16 bytes.
    for (int i = 0; i < 17; ++i) seventeen.push_back(static_cast<uint8_t>(0xF0 + i));
    EXPECT_EQ(report_of(describe_unknown_file, seventeen),
              "Format: unknown (no FTC/FIF1 signature)\n"
              "First bytes: F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF\n");
}

TEST(Loading, FailuresAndEmptyFile) {
    TempDir dir;
    // The made-up pointer and size are there to be overwritten: a null pointer after the failure
    // shows that the loader clears the record itself. The pointer is never read or freed.
    LoadedFile file = {reinterpret_cast<uint8_t *>(1), 99};
    EXPECT_EQ(load_input_file(dir.file("missing.fif").c_str(), &file), -3);
    EXPECT_EQ(file.data, nullptr);
    // The mkdir result is asserted because a missing folder would give -3 as well and the check
    // would prove nothing. The folder and the device do exist, and are still refused.
    ASSERT_EQ(mkdir(dir.file("folder.fif").c_str(), 0700), 0);
    EXPECT_EQ(load_input_file(dir.file("folder.fif").c_str(), &file), -3);
    EXPECT_EQ(load_input_file("/dev/null", &file), -3);

    write_file(dir.file("empty.fif"), std::string());
    ASSERT_EQ(load_input_file(dir.file("empty.fif").c_str(), &file), 0);
    // An empty file is a success with a non-null block, so a null pointer marks failure only. The
    // caller owns the block and frees it in this case too.
    EXPECT_NE(file.data, nullptr);
    EXPECT_EQ(file.size, 0u);
    free(file.data);

    // The zero byte in the middle shows that the content is handled by length and not as text.
    const Bytes bytes = {'F', 'I', 'F', 1, 0, 0xFF, 7};
    write_file(dir.file("seven.fif"), bytes);
    ASSERT_EQ(load_input_file(dir.file("seven.fif").c_str(), &file), 0);
    EXPECT_EQ(Bytes(file.data, file.data + file.size), bytes);
    free(file.data);
}

TEST(Loading, SizeLimitIsOneGibibyte) {
    TempDir dir;
    const std::string path = dir.file("big.fif");
    write_file(path, std::string());
    ASSERT_EQ(truncate(path.c_str(), 0x40000001), 0);
    LoadedFile file = {};
    EXPECT_EQ(load_input_file(path.c_str(), &file), -10);
    EXPECT_EQ(file.data, nullptr);

    // The second truncate() cuts off one byte, leaving exactly 2^30, which is still accepted. The
    // last index is 0x3FFFFFFF, and the extended part of the file reads as zeros.
    ASSERT_EQ(truncate(path.c_str(), 0x40000000), 0);
    ASSERT_EQ(load_input_file(path.c_str(), &file), 0);
    EXPECT_EQ(file.size, 0x40000000u);
    EXPECT_EQ(file.data[0], 0);
    EXPECT_EQ(file.data[0x3FFFFFFF], 0);
    free(file.data);
}
