#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/log/Log.h"
#include "platform/rtl/CodePage.h"

namespace {

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One test: the logger is a single instance for the process, and opening it
// is once only.
TEST(Log, KeepsEarlyLinesAndWritesUtf8NameValueEntries) {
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

}  // namespace
