/*
 * Exercises TAtomicFile, TAtomicFileStream and WriteFileAtomically in a folder private to the
 * process, checking that the target changes only when Commit runs and that nothing is left beside
 * it. SetUp creates an empty folder and TearDown removes it. Others lists every entry except
 * target.dat, so any leftover temporary shows up. The cases cover abandoned writes, seeking before
 * a commit, a stale file at TemporaryName, permissions derived from the umask, targets that cannot
 * be written, and symbolic links.
 */
#include "platform/rtl/AtomicFile.h"
#include "platform/rtl/Exception.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id in the folder name keeps test processes running at the same time from
        // sharing or deleting each other's files.
        Dir = fs::temp_directory_path() / ("sonavi-af-" + std::to_string(::getpid()));
        fs::create_directories(Dir);
        Target = (Dir / "target.dat").string();
    }
    void TearDown() override { fs::remove_all(Dir); }

    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Everything in the folder but the target.
    std::vector<std::string> Others() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(Dir))
            if (e.path().filename() != "target.dat")
                names.push_back(e.path().filename().string());
        return names;
    }

    fs::path Dir;
    std::string Target;
};

TEST_F(AtomicFileTest, TheTargetChangesOnlyAtCommitAndNothingElseIsLeft)
{
    WriteFileAtomically(Target, "old");
    {
        TAtomicFile file(Target);
        file.Write("new content");
        // The write goes to a temporary, so the target must still hold the old content before
        // Commit.
        EXPECT_EQ(Read(Target), "old") << "not before the commit";
        file.Commit();
        // After Commit the object holds no descriptor, which it reports as -1.
        EXPECT_EQ(file.Handle(), -1);
        EXPECT_THROW(file.Commit(), EFCreateError) << "a second commit has nothing to write";
    }
    EXPECT_EQ(Read(Target), "new content");
    EXPECT_TRUE(Others().empty());

    // Abandoned (an error while writing): the old file stays, no temporary.
    {
        // Leaving scope without Commit must discard the temporary and keep the content committed
        // earlier.
        TAtomicFile file(Target);
        file.Write("half");
    }
    EXPECT_EQ(Read(Target), "new content");
    EXPECT_TRUE(Others().empty());
}

TEST_F(AtomicFileTest, AStreamCanSeekBackBeforeItCommits)
{
    TAtomicFileStream out(Target);
    out.WriteBuffer("xxxx-body", 9);
    out.SetPosition(0);
    out.WriteBuffer("HEAD", 4);
    // Nothing exists at the target path until Commit, even though nine bytes have been written.
    EXPECT_FALSE(fs::exists(Target));
    out.Commit();
    // Seeking to 0 and writing four bytes overwrote 'xxxx', so the committed file reads HEAD-body.
    EXPECT_EQ(Read(Target), "HEAD-body");
}

TEST_F(AtomicFileTest, AStaleTemporaryIsReplacedAndNewFilesFollowTheUmask)
{
    // Plants a file at the temporary name, standing for a writer that died before it committed.
    std::ofstream(TAtomicFile::TemporaryName(Target)) << "left by a killed writer";
    const mode_t old = ::umask(027);
    WriteFileAtomically(Target, "fresh", 0666);
    ::umask(old);
    EXPECT_EQ(Read(Target), "fresh");
    EXPECT_FALSE(fs::exists(TAtomicFile::TemporaryName(Target)));
    struct stat st {};
    ASSERT_EQ(::stat(Target.c_str(), &st), 0);
    // The requested 0666 is masked by umask 027, which clears group write and all bits for others:
    // 0666 & ~027 = 0640.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(AtomicFileTest, AMissingFolderOrATargetThatIsAFolderFailsAndKeepsWhatWasThere)
{
    // A parent folder that does not exist must raise EFCreateError.
    EXPECT_THROW(WriteFileAtomically((Dir / "no" / "such.dat").string(), "x"), EFCreateError);
    fs::create_directory(Target);
    try {
        WriteFileAtomically(Target, "x");
        FAIL() << "a folder cannot be replaced by a file";
    } catch (const EFCreateError& e) {
        EXPECT_NE(e.Message().find("target.dat"), std::string::npos) << e.Message();
    }
    // The failed write must leave the folder in place with no temporary beside it.
    EXPECT_TRUE(fs::is_directory(Target));
    EXPECT_TRUE(Others().empty());
}

TEST_F(AtomicFileTest, ALinkStaysALinkAndTheFileItNamesIsReplaced)
{
    WriteFileAtomically(Target, "old");
    const fs::path link = Dir / "link.dat";
    fs::create_symlink("target.dat", link);
    // The link is followed: the file it names gets the new content and the link itself is kept.
    WriteFileAtomically(link.string(), "through the link");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Read(Target), "through the link");
    // /dev/null is a device, not a regular file, so the atomic write must refuse it.
    EXPECT_THROW(WriteFileAtomically("/dev/null", "x"), EFCreateError) << "never renamed over a device";
}

}  // namespace
