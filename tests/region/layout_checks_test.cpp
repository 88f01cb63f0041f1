// The layout check's verdicts: one mutation of a valid file per rule, in the
// order the check applies them, with the code it must give. Cases that break
// two rules at once pin down which of -6 and -7 wins.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "load.h"
#include "region/region_layout.h"
#include "support/region_writer.h"

namespace {

using SpecEdit = std::function<void(RegionFileSpec &)>;
using BytePatch = std::function<void(Bytes &, const RegionFileOffsets &)>;

// One case: edit changes the spec before the file is written, so the writer lays the file out to
// match, while patch changes finished bytes. Either may be empty and is then skipped.
struct Mutation {
    const char *name;
    int expected;
    SpecEdit edit;
    BytePatch patch;
};

// Each call gets a fresh layout, so no case can pass on values an earlier one left behind. The
// layout itself is dropped; tests that need it call the check directly.
int check(const Bytes &file) {
    auto layout = std::make_unique<RegionLayout>();
    return check_region_layout(file.data(), file.size(), layout.get());
}

// Writes the whole file just to learn where its sections start and throws the bytes away. The
// offsets hold for this exact spec, so it has to be called after every edit that changes a
// section's size.
RegionFileOffsets offsets_of(const RegionFileSpec &fileSpec) {
    RegionFileOffsets at;
    write_region_file(fileSpec, &at);
    return at;
}

// Each case starts from the default spec, so cases do not influence one another and their order
// does not matter. That default has to be a valid file, since a case differs from it only in what
// its edit and patch change. A mismatch is reported under the case's name and the loop goes on.
void run(const std::vector<Mutation> &cases) {
    for (const Mutation &m : cases) {
        SCOPED_TRACE(m.name);
        RegionFileSpec fileSpec;
        if (m.edit) m.edit(fileSpec);
        RegionFileOffsets at;
        Bytes file = write_region_file(fileSpec, &at);
        if (m.patch) m.patch(file, at);
        EXPECT_EQ(check(file), m.expected);
    }
}

// Starts again from a default spec, so an edit that assigns it discards whatever was set before.
// Further changes must follow the assignment.
RegionFileSpec sound_spec() {
    RegionFileSpec fileSpec;
    fileSpec.generation = 3;
    fileSpec.secondary = SecondaryKind::sound;
    return fileSpec;
}

// A generation 3 file whose sound is the given RIFF bytes.
SpecEdit sound(const Bytes &riff) {
    // The sound bytes are captured by copy because the edit runs later, inside run(), when the
    // caller's temporary may be gone.
    return [riff](RegionFileSpec &s) {
        s = sound_spec();
        s.attachment.sound = riff;
    };
}

// The empty third field lets the writer store the true data size, and the last one asks for a pad
// byte after odd data. Tests override these two fields to build broken chunks.
RiffChunk chunk(const char *id, Bytes data) { return RiffChunk{id, std::move(data), {}, true}; }
// With align and byteRate left empty the derived fields agree with the others: 1 channel of 8 bits
// at 8000 Hz gives alignment 1 and byte rate 8000. Passing a value stores it as given, which is
// how the cases below make a field disagree.
RiffChunk fmt(uint32_t channels = 1, uint32_t rate = 8000, uint32_t bits = 8, uint32_t tag = 1,
              std::optional<uint32_t> align = std::nullopt, std::optional<uint32_t> byteRate = std::nullopt) {
    return chunk("fmt ", make_fmt_data(channels, rate, bits, tag, align, byteRate));
}
RiffChunk data(size_t n = 10) { return chunk("data", Bytes(n, 1)); }

TEST(RegionLayoutCheck, TooShortAndUnsupportedHeader) {
    Bytes file = write_region_file(RegionFileSpec{});
    Bytes short47(file.begin(), file.begin() + 47);
    // The code is -7 although the 47 bytes themselves are copied from a valid file: too short a
    // file is malformed, not unsupported.
    EXPECT_EQ(check(short47), -7);
    short47[4] = 9;  // the length decides before the generation
    EXPECT_EQ(check(short47), -7);
    short47[4] = 1;
    short47[5] = 4;
    // With byte 5 changed the file is no longer classified as this kind at all, so the layout
    // check is not asked about it here.
    EXPECT_NE(classify_file(short47.data(), short47.size()), kKindRegionProfile);
    // An empty vector may return a null data pointer, so the size has to be tested before a byte
    // is read.
    EXPECT_EQ(check(Bytes{}), -7);

    // Unknown values of the generation, family, colour code, entropy profile and version give -6,
    // as an unsupported file. Known values that contradict each other, such as grayscale with
    // depth 24, give -7. Cases that break two rules show which check comes first.
    run({
        {"generation 0", -6, [](RegionFileSpec &s) { s.generation = 0; }, {}},
        {"generation 5", -6, [](RegionFileSpec &s) { s.generation = 5; }, {}},
        {"family 4", -6, [](RegionFileSpec &s) { s.family = 4; }, {}},
        {"colour code 0x0103", -6, [](RegionFileSpec &s) { s.colourCode = 0x0103; }, {}},
        {"colour code 0x0201", -6, [](RegionFileSpec &s) { s.colourCode = 0x0201; }, {}},
        {"unknown colour before depth", -6,
         [](RegionFileSpec &s) {
             // Depth 7 fits no colour code, but the unknown colour code is met first, so the
             // result is -6 and not the -7 of a wrong depth.
             s.colourCode = 0x0103;
             s.depth = 7;
         },
         {}},
        {"grayscale with depth 24", -7,
         [](RegionFileSpec &s) {
             s.colourCode = 0x0101;
             s.depth = 24;
         },
         {}},
        {"colour with depth 8", -7, [](RegionFileSpec &s) { s.depth = 8; }, {}},
        {"depth before entropy profile", -7,
         [](RegionFileSpec &s) {
             // Entropy profile 3 alone gives -6. Getting -7 here shows that the depth is compared
             // with the colour code before the profile is looked at.
             s.depth = 8;
             s.entropyProfile = 3;
         },
         {}},
        {"entropy profile 0", -6, [](RegionFileSpec &s) { s.entropyProfile = 0; }, {}},
        {"entropy profile 3", -6, [](RegionFileSpec &s) { s.entropyProfile = 3; }, {}},
        {"major version 2", -6, [](RegionFileSpec &s) { s.majorVersion = 2; }, {}},
        {"minor version 0", -6, [](RegionFileSpec &s) { s.minorVersion = 0; }, {}},
        {"minor version 4", -6, [](RegionFileSpec &s) { s.minorVersion = 4; }, {}},
        {"version before origin", -6,
         [](RegionFileSpec &s) {
             // A non-zero origin alone gives -7, so -6 shows that the version is checked before
             // it.
             s.minorVersion = 4;
             s.originX = 8;
         },
         {}},
    });
}

// Here each case must give -7: the header's kind is already accepted and what remains are sizes,
// counts and reserved fields that do not fit.
TEST(RegionLayoutCheck, OuterHeaderAndDirectoryFrame) {
    run({
        {"origin x", -7, [](RegionFileSpec &s) { s.originX = 8; }, {}},
        {"origin y", -7, [](RegionFileSpec &s) { s.originY = 1; }, {}},
        {"width 0", -7, [](RegionFileSpec &s) { s.width = 0; }, {}},
        {"height 0", -7, [](RegionFileSpec &s) { s.height = 0; }, {}},
        {"stored width", -7, [](RegionFileSpec &s) { s.storedWidth = 16; }, {}},
        {"stored height", -7, [](RegionFileSpec &s) { s.storedHeight = 0; }, {}},
        {"main header past the file", -7, [](RegionFileSpec &s) { s.mainHeaderSize = 0xFFFF; }, {}},
        {"extension past the main header", -7, [](RegionFileSpec &s) { s.extensionLength = 0xFFF0; }, {}},
        {"extension byte not zero", -7, [](RegionFileSpec &s) { s.extension = Bytes{0, 0, 1}; }, {}},
        {"transform header length", -7, [](RegionFileSpec &s) { s.transformHeaderLength = 0; }, {}},
        {"directory below 15 bytes", -7,
         [](RegionFileSpec &s) {
             s.directorySize = 14;
             // The transform header length has to be the directory size plus 20, here 14 + 20 =
             // 34. It is kept in step so that the case fails on the directory's minimum of 15
             // bytes and not on a length mismatch.
             s.transformHeaderLength = 34;
         },
         {}},
        {"directory past the main header", -7,
         [](RegionFileSpec &s) {
             s.directorySize = 1000;
             // Again 1000 + 20, so the length rule holds and only the end of the main header is
             // exceeded.
             s.transformHeaderLength = 1020;
         },
         {}},
        {"budget 0", -7, [](RegionFileSpec &s) { s.budget = 0; }, {}},
        {"layout code 0", -7, [](RegionFileSpec &s) { s.layoutCode = 0; }, {}},
        {"reserved directory byte", -7, [](RegionFileSpec &s) { s.reserved = 1; }, {}},
        {"count byte with workspace limit 0", -7, [](RegionFileSpec &s) { s.workspaceLimit = 0; }, {}},
        {"escaped count 0", -7,
         [](RegionFileSpec &s) {
             // The escaped form stores the count in a wider field. It must not bring in a count of
             // 0.
             s.countEscape = true;
             s.regionCount = 0;
         },
         {}},
        {"escaped count 4097", -7,
         [](RegionFileSpec &s) {
             s.countEscape = true;
             s.regionCount = 4097;
         },
         {}},
        {"escaped count 2^32 - 1", -7,
         [](RegionFileSpec &s) {
             // The largest 32-bit value must fail the limit of 4096 before the count is used to
             // size anything.
             s.countEscape = true;
             s.regionCount = 0xFFFFFFFF;
         },
         {}},
        {"count larger than the directory", -7, [](RegionFileSpec &s) { s.regionCount = 2; }, {}},
        {"4097 rectangles covering the picture", -7,
         [](RegionFileSpec &s) {
             // Here the rectangles really exist: 4097 of them, each 8 wide, cover the 32776
             // columns without gap or overlap. The directory is complete too, so the limit on the
             // count is what remains to reject the file.
             s.countEscape = true;
             s.width = 4097 * 8;
             s.regions.clear();
             for (uint32_t x = 0; x < s.width; x += 8) s.regions.push_back(RegionRectSpec{x, 0, 8, 8});
         },
         {}},
    });
}

TEST(RegionLayoutCheck, Rectangles) {
    // Everything is captured by value because the returned edit is run after this call has ended.
    auto two = [](RegionRectSpec a, RegionRectSpec b, uint32_t w, uint32_t h) {
        return [=](RegionFileSpec &s) {
            s.width = w;
            s.height = h;
            s.regions = {a, b};
        };
    };
    // Regions may not overlap, may share an edge, and must cover the picture together. In the gap
    // case 64 + 64 = 128 of 192 samples are covered. A region outside the picture is accepted and
    // must count as zero area. Without limiting to zero, a region at 16, 16 in an 8 x 8 picture
    // would clip to (8 - 16) x (8 - 16) = 64, two negative sides making a positive area; hence the
    // separate cases for right, below and both.
    run({
        {"zero width", -7, [](RegionFileSpec &s) { s.regions[0].width = 0; }, {}},
        {"zero height", -7, [](RegionFileSpec &s) { s.regions[0].height = 0; }, {}},
        {"x not a multiple of 8", -7, two({0, 0, 8, 8}, {12, 0, 8, 8}, 20, 8), {}},
        {"y not a multiple of 8", -7, two({0, 0, 8, 8}, {0, 4, 8, 8}, 8, 12), {}},
        {"width not a multiple of 8", -7, [](RegionFileSpec &s) { s.regions[0].width = 12; }, {}},
        {"height not a multiple of 8", -7, [](RegionFileSpec &s) { s.regions[0].height = 9; }, {}},
        {"overlap", -7, two({0, 0, 16, 8}, {8, 0, 8, 8}, 16, 8), {}},
        {"overlap past the picture", -7, two({0, 0, 8, 8}, {0, 0, 16, 16}, 8, 8), {}},
        {"touching side by side", 0, two({0, 0, 8, 8}, {8, 0, 8, 8}, 16, 8), {}},
        {"touching one above the other", 0, two({0, 0, 8, 8}, {0, 8, 8, 8}, 8, 16), {}},
        {"gap", -7, two({0, 0, 8, 8}, {16, 0, 8, 8}, 24, 8), {}},
        {"too little area", -7, [](RegionFileSpec &s) { s.width = 16; }, {}},
        {"second region wholly outside", 0, two({0, 0, 8, 8}, {8, 8, 8, 8}, 8, 8), {}},
        {"second region right of the picture", 0, two({0, 0, 8, 8}, {16, 0, 8, 8}, 8, 8), {}},
        {"second region below the picture", 0, two({0, 0, 8, 8}, {0, 16, 8, 8}, 8, 8), {}},
        {"second region beyond both edges", 0, two({0, 0, 8, 8}, {16, 16, 8, 8}, 8, 8), {}},
        {"reaching past the picture", 0, [](RegionFileSpec &s) {
             // Only regions are bound to multiples of 8. The picture may be 5 x 3 and lie inside a
             // larger region.
             s.width = 5;
             s.height = 3;
         }, {}},
    });
    RegionFileSpec fileSpec;
    fileSpec.width = 12;
    // The regions reach column 16 while the picture is 12 wide. The canvas follows the regions, so
    // its width is 16, and its height 8.
    fileSpec.regions = {RegionRectSpec{0, 0, 8, 8}, RegionRectSpec{8, 0, 8, 8}};
    auto layout = std::make_unique<RegionLayout>();
    Bytes file = write_region_file(fileSpec);
    ASSERT_EQ(check_region_layout(file.data(), file.size(), layout.get()), 0);
    EXPECT_EQ(layout->canvasWidth, 16u);
    EXPECT_EQ(layout->canvasHeight, 8u);
}

TEST(RegionLayoutCheck, TemplateReferences) {
    // The changed reference goes second, behind a valid one, so the check has to step over the
    // first correctly before it meets the fault.
    auto ref = [](std::function<void(TemplateRefSpec &)> change) {
        return [change](RegionFileSpec &s) {
            TemplateRefSpec r;
            change(r);
            s.references = {TemplateRefSpec{}, r};
        };
    };
    // A name may be padded with zeros, but after the first zero only zeros may follow. The strings
    // are built with an explicit length because a plain literal would stop at the first zero.
    // Setting nameLength changes the stored length alone, not the bytes written, so the name then
    // claims to reach past the directory.
    run({
        {"width 0", -7, ref([](TemplateRefSpec &r) { r.width = 0; }), {}},
        {"height 0", -7, ref([](TemplateRefSpec &r) { r.height = 0; }), {}},
        {"name length 0", -7, ref([](TemplateRefSpec &r) { r.name.clear(); }), {}},
        {"name padded", 0, ref([](TemplateRefSpec &r) { r.name = text_bytes(std::string("ab\0\0\0\0\0\0", 8)); }),
         {}},
        {"byte after the padding", -7, ref([](TemplateRefSpec &r) { r.name = text_bytes(std::string("ab\0c", 4)); }),
         {}},
        {"name all zero", 0, ref([](TemplateRefSpec &r) { r.name = Bytes(4, 0); }), {}},
        {"name past the directory", -7, ref([](TemplateRefSpec &r) { r.nameLength = 200; }), {}},
        {"name one byte past the directory", -7, ref([](TemplateRefSpec &r) { r.nameLength = 10; }), {}},
        {"fixed bytes past the directory", -7, [](RegionFileSpec &s) { s.referenceCount = 1; }, {}},
        {"more references than written", -7,
         [](RegionFileSpec &s) {
             // The count promises a second reference, but the directory ends after the first.
             s.references = {TemplateRefSpec{}};
             s.referenceCount = 2;
         },
         {}},
        {"byte after the last reference", -7,
         [](RegionFileSpec &s) {
             // The references must use up the directory exactly; even a single zero byte left over
             // is an error.
             s.references = {TemplateRefSpec{}};
             s.directoryTrailer = Bytes{0};
         },
         {}},
        {"byte after the reference count", -7, [](RegionFileSpec &s) { s.directoryTrailer = Bytes{0}; }, {}},
    });
}

TEST(RegionLayoutCheck, TransformHeaderAndQuantizers) {
    // Replaces the whole quantizer list, so an empty list writes a count of 0.
    auto minor = [](uint32_t version, std::vector<QuantizerEntrySpec> q) {
        return [=](RegionFileSpec &s) {
            s.minorVersion = version;
            s.quantizers = q;
        };
    };
    // Cuts the main header short at a chosen place inside a section. The edit runs first because
    // the version and the number of quantizers decide where sections lie; offsets taken earlier
    // would point into another layout. The file's bytes stay complete, so only the declared end is
    // wrong.
    auto mainEndsAt = [](SpecEdit edit, std::function<uint64_t(const RegionFileOffsets &)> end) {
        return [=](RegionFileSpec &s) {
            edit(s);
            s.mainHeaderSize = uint32_t(end(offsets_of(s)));
        };
    };
    // A valid entry of kind 8 with 4 index bits, step 16 and base 2048. It fills the other slots
    // so that one entry at a time is at fault.
    const QuantizerEntrySpec ok{8, 4, 16, 2048};
    // The bounds are probed from both sides: kinds 3 and 9 fail while 4 passes, and 0 and 13 index
    // bits fail while 12 passes. In version 1 the second entry contributes just its kind, so the
    // zero bits and step in {9, 0, 0, 0} are not what fails there.
    run({
        {"main header ends at the transform header", -7,
         mainEndsAt([](RegionFileSpec &) {}, [](const RegionFileOffsets &at) { return at.transformHeader + 6; }), {}},
        {"range block size", -7, [](RegionFileSpec &s) { s.rangeBlockSize = 8; }, {}},
        {"domain sample size", -7, [](RegionFileSpec &s) { s.domainSampleSize = 2; }, {}},
        {"domain grid step", -7, [](RegionFileSpec &s) { s.domainGridStep = 4; }, {}},
        {"symmetry bits", -7, [](RegionFileSpec &s) { s.symmetryBits = 2; }, {}},
        // Minor version 1: shared bits, step and base, one kind per quantizer.
        {"v1 count 0", -7, minor(1, {}), {}},
        {"v1 count 3", -7, minor(1, {ok, ok, ok}), {}},
        {"v1 bits 0", -7, minor(1, {{8, 0, 16, 0}}), {}},
        {"v1 bits 13", -7, minor(1, {{8, 13, 16, 0}}), {}},
        {"v1 bits 12", 0, minor(1, {{8, 12, 1, -4000}}), {}},
        {"v1 step 0", -7, minor(1, {{8, 4, 0, 0}}), {}},
        {"v1 second kind 9", -7, minor(1, {ok, {9, 0, 0, 0}}), {}},
        {"v1 kind 3", -7, minor(1, {{3, 4, 16, 0}}), {}},
        {"v1 section header past M", -7,
         mainEndsAt(minor(1, {ok}), [](const RegionFileOffsets &at) { return at.quantizers + 5; }), {}},
        {"v1 kinds past M", -7,
         mainEndsAt(minor(1, {ok, ok}), [](const RegionFileOffsets &at) { return at.quantizers + 9; }), {}},
        // Minor versions 2 and 3: one full entry per quantizer.
        {"v2 count 0", -7, minor(2, {}), {}},
        {"v2 count 3", -7, minor(2, {ok, ok, ok}), {}},
        {"v3 kind 3", -7, minor(3, {{3, 4, 16, 0}}), {}},
        {"v2 kind 9", -7, minor(2, {ok, {9, 4, 16, 0}}), {}},
        {"v2 kind 4", 0, minor(2, {{4, 4, 16, 0}}), {}},
        {"v2 bits 0", -7, minor(2, {{8, 0, 16, 0}}), {}},
        {"v3 bits 13", -7, minor(3, {ok, {8, 13, 16, 0}}), {}},
        {"v2 step 0", -7, minor(2, {ok, {8, 4, 0, 0}}), {}},
        {"v2 count past M", -7,
         mainEndsAt(minor(2, {ok}), [](const RegionFileOffsets &at) { return at.quantizers + 1; }), {}},
        {"v2 entries past M", -7,
         mainEndsAt(minor(2, {ok, ok}), [](const RegionFileOffsets &at) { return at.quantizers + 13; }), {}},
    });
}

TEST(RegionLayoutCheck, ExternalBlockAndTails) {
    // Places the declared end of the main header relative to the tail. Passing uint64_t(-1) relies
    // on unsigned wraparound: added to the tail's offset it gives one byte less, which cuts the
    // external block just before it.
    auto mainEndsAt = [](SpecEdit edit, uint64_t fromTail) {
        return [=](RegionFileSpec &s) {
            edit(s);
            s.mainHeaderSize = uint32_t(offsets_of(s).tail + fromTail);
        };
    };
    const QuantizerEntrySpec ok{8, 4, 16, 2048};
    // Version 3 files carry a list of deltas in the tail; eight are accepted and nine are not.
    auto v3 = [](std::vector<int32_t> deltas) {
        return [=](RegionFileSpec &s) {
            s.minorVersion = 3;
            s.sideDeltas = deltas;
        };
    };
    // Versions 1 and 2 are given two quantizers wherever the statistics are tested.
    auto twoQuantizers = [ok](uint32_t minor) {
        return [=](RegionFileSpec &s) {
            s.minorVersion = minor;
            s.quantizers = {ok, ok};
        };
    };
    // The statistics take five bytes, so ending the header 4 bytes into the tail leaves them one
    // byte short. For version 3, ending it 0 bytes in already cuts off the count of deltas. The
    // tuning value passes as 3 and fails as 2, so it is not a simple upper limit.
    run({
        {"external block past M", -7, mainEndsAt([](RegionFileSpec &) {}, uint64_t(-1)), {}},
        {"external kind", -7, [](RegionFileSpec &s) { s.externalKind = 7; }, {}},
        {"tuning 2", -7, [](RegionFileSpec &s) { s.externalTuning = 2; }, {}},
        {"tuning 3", 0, [](RegionFileSpec &s) { s.externalTuning = 3; }, {}},
        {"external reserved", -7, [](RegionFileSpec &s) { s.externalReserved = 1; }, {}},
        {"FTT domain step", -7, [](RegionFileSpec &s) { s.fttDomainStep = 2; }, {}},
        {"FTT symmetry bits", -7, [](RegionFileSpec &s) { s.fttSymmetryBits = 0; }, {}},
        {"FTT offset bits 0", -7, [](RegionFileSpec &s) { s.fttOffsetBits = 0; }, {}},
        {"FTT offset bits 13", -7, [](RegionFileSpec &s) { s.fttOffsetBits = 13; }, {}},
        {"FTT offset step 0", -7, [](RegionFileSpec &s) { s.fttOffsetStep = 0; }, {}},
        {"v3 eight deltas", 0, v3({1, 2, 3, 4, 5, 6, 7, -8}), {}},
        {"v3 nine deltas", -7, v3({1, 2, 3, 4, 5, 6, 7, 8, 9}), {}},
        {"v3 count past M", -7, mainEndsAt(v3({}), 0), {}},
        {"v3 statistics past M", -7, mainEndsAt(v3({1, 2}), 5), {}},
        {"v2 two quantizers, statistics past M", -7, mainEndsAt(twoQuantizers(2), 4), {}},
        {"v2 first statistic byte", -7,
         [&](RegionFileSpec &s) {
             twoQuantizers(2)(s);
             // Of the five statistic bytes only the first must be zero. It is tested with the
             // lowest bit here and with the highest bit in version 1, so the whole byte has to be
             // compared.
             s.statistics[0] = 1;
         },
         {}},
        {"v1 first statistic byte", -7,
         [&](RegionFileSpec &s) {
             twoQuantizers(1)(s);
             s.statistics[0] = 0x80;
         },
         {}},
        {"v1 other statistic bytes", 0,
         [&](RegionFileSpec &s) {
             twoQuantizers(1)(s);
             // The first byte is zero and the other four are 0xFF, which shows that those four are
             // not checked.
             s.statistics = Bytes{0, 0xFF, 0xFF, 0xFF, 0xFF};
         },
         {}},
        {"byte after the tail", -7, [](RegionFileSpec &s) { s.headerTrailer = Bytes{0}; }, {}},
        {"v3 byte after the tail", -7,
         [&](RegionFileSpec &s) {
             // The declared main header must end exactly where the tail does. Version 3 needs its
             // own case because its tail has a variable length.
             v3({1})(s);
             s.headerTrailer = Bytes{0};
         },
         {}},
    });
}

TEST(RegionLayoutCheck, PaletteAndPayload) {
    // An auxiliary block is optional, but one byte is too short to hold a palette count, while a
    // count of 0 is fine. The payload sizes 7 and 9 lie on either side of the 8 bytes written, so
    // the declared sections must add up to the file length exactly. The sum has to be made in 64
    // bits: the wrapping case picks 2^32 minus the payload offset, which would bring a 32-bit sum
    // back to 0.
    run({
        {"palette of one entry", 0, [](RegionFileSpec &s) { s.auxiliary = make_palette(1); }, {}},
        {"palette of no entries", 0, [](RegionFileSpec &s) { s.auxiliary = make_palette(0); }, {}},
        {"auxiliary size 1", -7, [](RegionFileSpec &s) { s.auxiliary = Bytes{0}; }, {}},
        {"palette count disagrees", -7,
         [](RegionFileSpec &s) {
             s.auxiliary = make_palette(2);
             // Two entries follow, but the count now says 3, so the count no longer matches the
             // size of the block.
             s.auxiliary[0] = 3;
         },
         {}},
        {"palette count outside the file", -7,
         [](RegionFileSpec &s) {
             // The two bytes of the count are declared but not written, and the empty payload
             // leaves nothing behind the header. The count must not be read before the block is
             // known to lie inside the file.
             s.auxiliarySize = 2;
             s.rawPayload = Bytes{};
         },
         {}},
        {"payload past the file", -7, [](RegionFileSpec &s) { s.payloadSize = 9; }, {}},
        {"payload short of the file", -7, [](RegionFileSpec &s) { s.payloadSize = 7; }, {}},
        {"payload size 2^32 - 1", -7, [](RegionFileSpec &s) { s.payloadSize = 0xFFFFFFFF; }, {}},
        // With 32-bit sums, M + A + P would wrap to the start of the file.
        {"payload size wrapping 32 bits", -7,
         [](RegionFileSpec &s) { s.payloadSize = uint32_t(0x100000000ull - offsets_of(s).payload); }, {}},
        {"empty payload", 0,
         [](RegionFileSpec &s) { s.rawPayload = Bytes{}; }, {}},
    });
}

TEST(RegionLayoutCheck, EncoderStampsAndFileEnd) {
    // The text becomes the entire secondary section, so its length sets the stored size too. The
    // captured pointer stays valid because the callers pass string literals.
    auto stamp = [](uint32_t generation, const char *text) {
        return [=](RegionFileSpec &s) {
            s.generation = generation;
            s.secondary = SecondaryKind::stamp;
            s.stamp = text_bytes(text);
        };
    };
    // Two 14-byte texts are accepted, whether the generation is 1 or 2. Joining the start of one
    // to the end of the other fails, so the text has to be compared as a whole, and a shorter or
    // longer text fails as well.
    run({
        {"byte after the payload", -7, [](RegionFileSpec &s) { s.fileTrailer = Bytes{0}; }, {}},
        {"stamp one", 0, stamp(2, "VS##IFX000VP20"), {}},
        {"stamp two", 0, stamp(1, "VS##LTS000ST30"), {}},
        {"other stamp", -7, stamp(2, "VS##IFX000VP21"), {}},
        {"stamps mixed", -7, stamp(2, "VS##IFX000ST30"), {}},
        {"stamp of 13 bytes", -7, stamp(2, "VS##IFX000VP2"), {}},
        {"stamp of 15 bytes", -7, stamp(2, "VS##IFX000VP200"), {}},
        {"byte after the stamp", -7,
         [&](RegionFileSpec &s) {
             stamp(2, "VS##IFX000VP20")(s);
             // The extra byte lies outside the declared stamp, so the stamp matches and the rule
             // that the file ends with it is what fails.
             s.fileTrailer = Bytes{0};
         },
         {}},
        {"stamp missing", -7, [](RegionFileSpec &s) { s.secondarySize = 14; }, {}},
        {"stamp size 2^32 - 1", -7,
         [&](RegionFileSpec &s) {
             stamp(2, "VS##IFX000VP20")(s);
             // The right text is present, but the declared size reaches far past the file, so the
             // size has to be tested as well as the text.
             s.secondarySize = 0xFFFFFFFF;
         },
         {}},
    });
}

TEST(RegionLayoutCheck, AttachmentHeader) {
    // Each edit assigns sound_spec() first and changes one field after it; in the other order the
    // assignment would undo the change.
    run({
        {"attachment count 2", -7, [](RegionFileSpec &s) { s = sound_spec(); s.attachment.count = 2; }, {}},
        {"attachment kind 2", -7, [](RegionFileSpec &s) { s = sound_spec(); s.attachment.kind = 2; }, {}},
        {"descriptor text", -7,
         [](RegionFileSpec &s) {
             s = sound_spec();
             // A single letter in the wrong case is enough to fail, so the comparison is exact.
             s.attachment.descriptor = text_bytes("Image Carousel image/sound filE");
         },
         {}},
        {"descriptor without its zero", -7,
         [](RegionFileSpec &s) {
             s = sound_spec();
             // The text has 32 characters, so its last one stands where the terminating zero
             // belongs.
             s.attachment.descriptor = text_bytes("Image Carousel image/sound file!");
         },
         {}},
        {"uninterpreted bytes", 0,
         [](RegionFileSpec &s) {
             s = sound_spec();
             // All 48 bytes may hold any value, so they must not be turned into a check.
             s.attachment.uninterpreted = Bytes(48, 0xFF);
         },
         {}},
        {"sound size differs", -7,
         [](RegionFileSpec &s) {
             s = sound_spec();
             // The size in the attachment header no longer agrees with the size of the secondary
             // section.
             s.attachment.soundSize = 1;
         },
         {}},
        {"reserved byte", -7,
         [](RegionFileSpec &s) {
             s = sound_spec();
             // The last of the reserved bytes is set, so a loop that stops one early would let the
             // file through.
             s.attachment.reserved[15] = 1;
         },
         {}},
        {"one byte short", -7, [](RegionFileSpec &s) { s = sound_spec(); },
         [](Bytes &f, const RegionFileOffsets &) { f.pop_back(); }},
        {"one byte extra", -7, [](RegionFileSpec &s) { s = sound_spec(); s.fileTrailer = Bytes{0}; }, {}},
        {"sound size 2^32 - 1", -7,
         [](RegionFileSpec &s) {
             s = sound_spec();
             s.secondarySize = 0xFFFFFFFF;
             // Both stored sizes get the same value, so comparing them with each other finds
             // nothing. The file length has to reject them, and adding a header size in 32 bits
             // would wrap.
             s.attachment.soundSize = 0xFFFFFFFF;
         },
         {}},
        {"no attachment header", -7,
         [](RegionFileSpec &s) {
             s.generation = 4;
             // Ten bytes cannot hold the attachment header, so the size has to be checked before
             // any of its fields is read.
             s.secondarySize = 10;
         },
         {}},
    });
}

TEST(RegionLayoutCheck, RiffWave) {
    Bytes wrongForm = make_riff({fmt(), data()}, std::nullopt, "WAVX");
    Bytes rifx = make_riff({fmt(), data()});
    // Changes the last letter of the RIFF mark; the rest of the file stays valid.
    rifx[3] = 'X';
    Bytes trailing = make_riff({fmt(), data()});
    trailing.insert(trailing.end(), {1, 2, 3, 4});
    // The RIFF size is stored at offset 4 and must be the total length less 8. It is updated for
    // the four added bytes, so that the leftover rule is tested and not the size rule. Four bytes
    // cannot hold the 8-byte header of another chunk.
    set_u32le(trailing, 4, uint32_t(trailing.size() - 8));
    RiffChunk unpadded = chunk("data", Bytes(3, 0));
    // Three data bytes are odd, so a pad byte is due, and without it the chunk would end past the
    // sound.
    unpadded.pad = false;
    RiffChunk runsPast = data(4);
    // Four bytes are written but five declared, so the chunk reaches past the end by one byte of
    // data.
    runsPast.size = 5;
    // Byte rate: sample rate x block alignment wraps in 32 bits, as stored.
    RiffChunk wrapped = fmt(2, 0x80000000u, 8, 1, std::nullopt, 0u);
    // Block alignment at full width: 65535 x 8192 does not fit 16 bits.
    RiffChunk wideAlign = fmt(65535, 8000, 65535, 1, 57344u, 8000u * 57344u);
    RiffChunk longFmt = chunk("fmt ", make_fmt_data(2, 22050, 16));
    // The two bytes beyond the basic 16 are accepted, so the length of the fmt chunk is a minimum
    // and not an exact value.
    longFmt.data.resize(18, 0);
    RiffChunk shortFmt = fmt();
    shortFmt.data.resize(14);

    // Chunks may come in any order and unknown ones are skipped, but fmt and data must be present
    // and fmt may not repeat. Block alignment is channels times bytes per sample, rounded up per
    // sample: 2 channels of 12 bits need 2 x 2 = 4, so 3 fails. The byte rate is compared after
    // wrapping: 0x80000000 x 2 gives 0. The alignment is not: 65535 x 8192 leaves 57344 in 16
    // bits, and that stored value is refused.
    run({
        {"fmt, data and other chunks", 0, sound(make_riff({chunk("junk", Bytes(1, 0)), data(), fmt()})), {}},
        {"18-byte fmt chunk", 0, sound(make_riff({longFmt, data()})), {}},
        {"empty data chunk", 0, sound(make_riff({fmt(), data(0)})), {}},
        {"byte rate wraps in 32 bits", 0, sound(make_riff({wrapped, data()})), {}},
        {"11 bytes", -7, sound(Bytes{'R', 'I', 'F', 'F', 3, 0, 0, 0, 'W', 'A', 'V'}), {}},
        {"RIFF header only", -7, sound(make_riff({})), {}},
        {"RIFX", -7, sound(rifx), {}},
        {"not WAVE", -7, sound(wrongForm), {}},
        {"RIFF size not S - 8", -7, sound(make_riff({fmt(), data()}, 100)), {}},
        {"fmt repeated", -7, sound(make_riff({fmt(), data(), fmt()})), {}},
        {"no data chunk", -7, sound(make_riff({fmt()})), {}},
        {"no fmt chunk", -7, sound(make_riff({data()})), {}},
        {"fmt of 14 bytes", -7, sound(make_riff({shortFmt, data()})), {}},
        {"format tag 3", -7, sound(make_riff({fmt(1, 8000, 32, 3), data()})), {}},
        {"channels 0", -7, sound(make_riff({fmt(0, 8000, 8, 1, 1u, 8000u), data()})), {}},
        {"sample rate 0", -7, sound(make_riff({fmt(1, 0), data()})), {}},
        {"bits per sample 0", -7, sound(make_riff({fmt(1, 8000, 0, 1, 1u, 8000u), data()})), {}},
        {"block alignment", -7, sound(make_riff({fmt(2, 8000, 12, 1, 3u), data()})), {}},
        {"block alignment at full width", -7, sound(make_riff({wideAlign, data()})), {}},
        {"byte rate", -7, sound(make_riff({fmt(1, 8000, 8, 1, std::nullopt, 8001u), data()})), {}},
        {"chunk runs past the end", -7, sound(make_riff({fmt(), runsPast})), {}},
        {"pad byte past the end", -7, sound(make_riff({fmt(), unpadded})), {}},
        {"fewer than 8 bytes after the chunks", -7, sound(trailing), {}},
    });
}

}  // namespace
