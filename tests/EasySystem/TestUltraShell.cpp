// Handing addresses and files to other programs: no shell, and every
// argument arrives as it was meant, quotes and blanks included.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EasySystem/UltraShell.h"
#include "tests/common/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Blanks and tabs split arguments, and double quotes join text, neighbours included: x"a b"y
// becomes the single argument xa by. A doubled quote inside quotes gives one literal quote, and an
// unclosed quote runs to the end. Shell signs such as $( ; | & are plain text.
TEST(SplitParameters, QuotesKeepBlanksTogether)
{
    struct Case {
        const char* text;
        std::vector<std::string> args;
    } const cases[] = {
        {"", {}},
        {"  a   b ", {"a", "b"}},
        {"\"a b\" c", {"a b", "c"}},
        {"x\"a b\"y", {"xa by"}},
        {"\"\"", {""}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"\"open", {"open"}},
        {"a\tb", {"a", "b"}},
        {"$(rm -rf x) ;|&", {"$(rm", "-rf", "x)", ";|&"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitParameters(c.text), c.args) << c.text;
}

// A program that writes its arguments, one per line, to the file named by
// $SONAVI_ARGS_OUT once it has them all.
class RecordingProgram {
public:
    // The script writes to a .part file and renames it when done, so args.txt appears only once it
    // is complete. The polling in Args therefore never reads a partial list. The output path
    // reaches the detached program through the environment it inherits.
    RecordingProgram()
    {
        dir_ = fs::path(test_support::TempDir()) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        script_ = dir_ / "record-args";
        std::ofstream(script_)
            << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$SONAVI_ARGS_OUT.part\"\n"
               "mv \"$SONAVI_ARGS_OUT.part\" \"$SONAVI_ARGS_OUT\"\n";
        fs::permissions(script_, fs::perms::owner_all);
        out_ = dir_ / "args.txt";
        ::setenv("SONAVI_ARGS_OUT", out_.c_str(), 1);
    }
    // Only the variable is cleared; the test folder stays on disk.
    ~RecordingProgram() { ::unsetenv("SONAVI_ARGS_OUT"); }

    const fs::path& Script() const { return script_; }
    // The recorded lines, once the program wrote them (it runs detached).
    std::vector<std::string> Args() const
    {
        // If no output appears within 10 s, an empty list comes back, and the comparison in the
        // test fails.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(out_) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<std::string> lines;
        std::ifstream in(out_);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

private:
    fs::path dir_, script_, out_;
};

TEST(OpenUrl, TheBrowserGetsTheAddressAsOneArgument)
{
    RecordingProgram browser;
    const char* old = std::getenv("BROWSER");
    const std::string saved = old ? old : "";
    ::setenv("BROWSER", browser.Script().c_str(), 1);
    EXPECT_EQ(FindInternetExplorer(), browser.Script().string());
    // Blanks, quotes, $(id) and ';' would all be split or run by a shell. Arriving as one argument
    // shows that no shell is involved.
    const std::string address = "http://127.0.0.1:8930/a b?q=\"x y\"&r=$(id);";
    OpenUrl(address, false, true);
    EXPECT_EQ(browser.Args(), std::vector<std::string>{address});
    if (old)
        ::setenv("BROWSER", saved.c_str(), 1);
    else
        ::unsetenv("BROWSER");
}

TEST(ShellExecuteFile, AProgramGetsItsParametersSplitAsACommandLine)
{
    RecordingProgram program;
    // Single quotes do not group, so 'd e' arrives as 'd and e'. The empty "" still counts as one
    // argument.
    ASSERT_TRUE(ShellExecuteFile(program.Script().string(), "\"a b\" c \"\" 'd e'", "", swNormal));
    EXPECT_EQ(program.Args(), (std::vector<std::string>{"a b", "c", "", "'d", "e'"}));
}

}  // namespace
