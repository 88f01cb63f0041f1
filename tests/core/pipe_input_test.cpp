// A named pipe given as the input is refused at once instead of blocking.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cstdlib>

#include "ifsdecode.h"
#include "support/test_files.h"

TEST(LoadInput, NamedPipeIsRefusedWithoutBlocking) {
    TempDir dir;
    const std::string pipe = dir.file("pipe.fif");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // No writer ever opens the pipe: opening it for reading would wait forever.
    ASSERT_EXIT(
        {
            alarm(5);
            ifsdecode_result *r = ifsdecode_process(pipe.c_str(), nullptr, 2);
            int code = r ? r->code : 1;
            free(r);
            exit(code == -3 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
