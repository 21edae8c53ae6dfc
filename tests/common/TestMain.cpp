// Shared test entry: the environment every test expects, whether it is run
// by ctest or by hand. Values already set by the caller win.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("SONAVI_AUDIO_SINK", "fakesink", 0);
    ::setenv("SONAVI_BIN_DIR", SONAVI_TEST_BIN_DIR, 0);
    ::setenv("SONAVI_SOURCE_DIR", SONAVI_TEST_SOURCE_DIR, 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
