// The fixed profile's transform stream read with its groups on threads: the
// records, the counters and the result of one thread, for whole files and
// for files with single bits flipped all over the payload (damage in the
// partition, in a group's position or domain, or past the last group, each
// of which the read must refuse exactly where the ordered read does, with
// the counters the ordered read leaves).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/transform.h"
#include "fixed/fixed_decode.h"
#include "fixed/fixed_header.h"
#include "support/fixed_encoder.h"
#include "support/photo_picture.h"

namespace {

struct ReadOutcome {
    int code;
    DecodeStats stats;
    std::vector<TransformRecord> records;
};

ReadOutcome read_payload(const Bytes &file, uint32_t threads) {
    FixedGeometry g;
    EXPECT_EQ(fixed_check_header(file.data(), file.size(), &g, uint64_t(1) << 27), 0);
    int16_t table[128];
    fixed_quantizer_table(table);
    ReadOutcome out{};
    out.records.assign(size_t(g.width / 4) * size_t(3 * g.height / 8), TransformRecord{});
    out.code = fixed_read_payload(file.data(), g, table, out.records.data(), &out.stats, threads);
    return out;
}

bool same_records(const std::vector<TransformRecord> &a, const std::vector<TransformRecord> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(TransformRecord)) == 0;
}

TEST(StreamThreads, FixedPayloadMatchesOneThreadWholeAndDamaged) {
    for (int domainStep : {8, 2}) {
        FixedEncoderOptions options;
        options.domainStep = domainStep;
        options.searchRadius = 1;
        // 64 tiles of luminance blocks: four bands of groups.
        const Bytes file = encode_fixed_file(make_photo_picture(512, 32), options);
        const ReadOutcome whole = read_payload(file, 1);
        ASSERT_EQ(whole.code, 0);
        for (uint32_t threads : {2u, 3u, 8u, 64u}) {
            const ReadOutcome many = read_payload(file, threads);
            EXPECT_EQ(many.code, 0);
            EXPECT_EQ(std::memcmp(&many.stats, &whole.stats, sizeof(DecodeStats)), 0) << threads << " threads";
            EXPECT_TRUE(same_records(many.records, whole.records)) << threads << " threads";
        }
        int failures = 0;
        const size_t payloadBits = (file.size() - kFixedHeaderLength) * 8;
        for (size_t bit = 0; bit < payloadBits; bit += 1 + payloadBits / 400) {
            Bytes damaged = file;
            damaged[kFixedHeaderLength + bit / 8] ^= uint8_t(1u << (bit % 8));
            const ReadOutcome one = read_payload(damaged, 1);
            if (one.code != 0) ++failures;
            for (uint32_t threads : {3u, 8u}) {
                const ReadOutcome many = read_payload(damaged, threads);
                ASSERT_EQ(many.code, one.code) << "bit " << bit << ", " << threads << " threads";
                EXPECT_EQ(std::memcmp(&many.stats, &one.stats, sizeof(DecodeStats)), 0)
                    << "bit " << bit << ", " << threads << " threads";
                if (one.code == 0) {
                    EXPECT_TRUE(same_records(many.records, one.records)) << "bit " << bit;
                }
            }
        }
        EXPECT_GE(failures, 8) << "step " << domainStep << ": the damage reaches the checks";
    }
}

}  // namespace
