// Template lookup next to a named pipe: a pipe under one of the spellings is
// passed over, never opened, and the lookup goes on to the next spelling.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>

#include "region/template_file.h"
#include "support/region_encoder.h"

namespace {

// A named pipe that happens to carry the template's name must be passed over
// like any other non-file, not opened: opening it for reading would wait for
// a writer that never comes. The next spelling holds the real template.
TEST(TemplateFile, LookupNeverOpensAPipe) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("Stone.ftt").c_str(), 0600), 0);
    TemplatePicture picture;
    picture.width = 8;
    picture.height = 4;
    picture.identity = 77;
    write_file(dir.file("STONE.FTT"), make_ftt_file(picture));
    TemplateRef ref{};
    ref.width = 8;
    ref.height = 4;
    ref.identity = 77;
    strncpy(ref.name, "Stone.ftt", sizeof(ref.name) - 1);
    const std::string fifPath = dir.file("a.fif");

    TemplateImage image{};
    uint8_t *buffer = nullptr;
    auto lookup = std::async(std::launch::async,
                             [&] { return load_template_file(fifPath.c_str(), &ref, &image, &buffer); });
    const bool finished = lookup.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    // Release a lookup that is stuck in the pipe so the test can end.
    while (lookup.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        int writer = open(dir.file("Stone.ftt").c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) close(writer);
    }
    EXPECT_TRUE(finished) << "the lookup waited on the pipe";
    EXPECT_EQ(lookup.get(), 0);
    EXPECT_EQ(image.width, 8);
    free(buffer);
}

}  // namespace
