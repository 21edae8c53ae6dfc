#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/log/Log.h"
#include "platform/rtl/CodePage.h"

namespace {

std::string ReadAll(const std::filesystem::path& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One test: the logger is a single instance for the process, and opening it
// is once only.
TEST(Log, KeepsEarlyLinesAndWritesUtf8NameValueEntries)
{
    logging::Message("before the folder is known");
    EXPECT_EQ(logging::FilePath(), "");

    const auto dir = std::filesystem::temp_directory_path() / ("sonavi-log-日志-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(logging::Open(OsPathToAnsi(dir.string()), "sonavi"));
    EXPECT_EQ(logging::FilePath(), (dir / "sonavi.log").string());

    logging::NameValue("SongTitle", Utf8ToAnsi("月光"));
    logging::Error(Utf8ToAnsi("打开失败"));
    logging::Flush();

    const std::string text = ReadAll(dir / "sonavi.log");
    const size_t early = text.find("before the folder is known");
    const size_t entry = text.find("SongTitle = '月光'");
    ASSERT_NE(early, std::string::npos) << text;
    ASSERT_NE(entry, std::string::npos) << text;
    EXPECT_LT(early, entry);
    EXPECT_NE(text.find("error: 打开失败"), std::string::npos) << text;
    std::filesystem::remove_all(dir);
}

// A process killed outright loses no line it has written. The process is a
// fresh one, re-executed rather than forked: the logger opens once per
// process, and a fork would inherit the file an earlier test opened.
TEST(Log, EveryLineIsInTheFileBeforeTheNextStatement)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The re-executed child runs this body again and must find the same folder.
    constexpr const char* kDirVariable = "SONAVI_TEST_KILLED_LOG_DIR";
    if (std::getenv(kDirVariable) == nullptr) {
        const auto fresh = std::filesystem::temp_directory_path() / ("sonavi-log-kill-" + std::to_string(::getpid()));
        std::filesystem::remove_all(fresh);
        ::setenv(kDirVariable, fresh.c_str(), 1);
    }
    const std::filesystem::path dir(std::getenv(kDirVariable));
    EXPECT_EXIT(
        {
            if (!logging::Open(dir.string(), "killed") || logging::FilePath() != (dir / "killed.log").string())
                ::_exit(1);
            logging::Message("an ordinary line");
            logging::NameValue("stream", "http://127.0.0.1/media/1024.mp3");
            ::kill(::getpid(), SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    ::unsetenv(kDirVariable);
    const std::string text = ReadAll(dir / "killed.log");
    EXPECT_NE(text.find("an ordinary line"), std::string::npos) << text;
    EXPECT_NE(text.find("stream = 'http://127.0.0.1/media/1024.mp3'"), std::string::npos) << text;
    std::filesystem::remove_all(dir);
}

}  // namespace
