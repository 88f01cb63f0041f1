// The fixed-profile pipeline as a sequence of the engine's stages: an
// encoder-made picture with texture and grouped blocks decodes to exactly
// what the stages give when run one after another with the profile's
// arguments (records from both passes, attractor over the whole plane of
// 3H/2 rows, refinement, seam smoothing restarting at the chroma rows,
// deblocking of all three planes, YUV 4:2:0 conversion).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/reconstruct.h"
#include "fixed/fixed_profile.h"
#include "fixed/fixed_stages.h"
#include "support/fixed_encoder.h"

TEST(FixedReview, PipelineRunsTheStagesInOrderWithTheProfileArguments) {
    struct Case {
        int32_t width, height, step;
    };
    for (const Case &c : {Case{48, 40, 2}, Case{64, 48, 8}}) {
        FixedEncoderOptions options;
        options.domainStep = c.step;
        options.searchRadius = 3;
        const Bytes file = encode_fixed_file(make_test_picture(c.width, c.height), options);

        FixedGeometry g{};
        ASSERT_EQ(fixed_check_header(file.data(), file.size(), &g), 0);
        const int32_t W = c.width, H = c.height, R = 3 * H / 2;
        int16_t table[128];
        fixed_quantizer_table(table);
        std::vector<TransformRecord> records(size_t(W / 4) * size_t(3 * H / 8), TransformRecord{});
        DecodeStats counted{};
        ASSERT_EQ(fixed_read_payload(file.data(), g, table, records.data(), &counted), 0);
        int grouped = 0;
        for (const TransformRecord &r : records) grouped += r.classLabel == 1 || r.classLabel == 2;
        ASSERT_GT(grouped, 0) << "the picture should exercise the seams";

        std::vector<uint8_t> plane(size_t(W) * size_t(R), 0);
        DecodeStats expectedStats = counted;
        ASSERT_EQ(iterate_attractor(records.data(), W, R, nullptr, plane.data(), &expectedStats), 1);
        ASSERT_EQ(refine_full_resolution(records.data(), W, R, plane.data()), 1);
        ASSERT_EQ(smooth_group_seams(records.data(), W, R, H / 4, 1, plane.data()), 1);
        deblock_plane(W, H, 1, 1, plane.data());
        std::vector<uint8_t> expected(size_t(W) * size_t(H) * 3);
        RgbImage image{W, H, expected.data()};
        convert_yuv420_to_rgb(plane.data(), W, H, 1, &image);

        DecodeStats stats{};
        RgbImage decoded{};
        ASSERT_EQ(decode_fixed_profile(file.data(), file.size(), &stats, &decoded), 0);
        ASSERT_EQ(decoded.width, W);
        ASSERT_EQ(decoded.height, H);
        const std::vector<uint8_t> got(decoded.pixels, decoded.pixels + expected.size());
        free(decoded.pixels);
        EXPECT_EQ(got, expected) << W << "x" << H << " step " << c.step;
        EXPECT_EQ(stats.largestSweeps, expectedStats.largestSweeps);
        EXPECT_EQ(0, memcmp(stats.blocksByClass, counted.blocksByClass, sizeof stats.blocksByClass));
        EXPECT_EQ(0, memcmp(stats.recordsByClass, counted.recordsByClass, sizeof stats.recordsByClass));
    }
}
