/*
 * Tests TFileStream, THandleStream, TFileHandle and TMemoryStream in a temporary folder private to
 * the process. The file name is given as code-page bytes, and the tests check that it reaches the
 * disk spelled in UTF-8. They cover short reads versus the throwing ReadBuffer, seeks past either
 * end, share-mode conflicts between two opens of one file, and descriptor ownership across a pipe.
 * They also cover how memory streams grow, shrink and copy.
 */
#include "platform/rtl/Exception.h"
#include "platform/rtl/Streams.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

class StreamsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Dir = std::filesystem::temp_directory_path() / ("sonavi-st-" + std::to_string(::getpid()));
        std::filesystem::create_directories(Dir);
        // 音乐.dat in the process code page.
        Name = Dir.string() + "/\xD2\xF4\xC0\xD6.dat";
    }
    void TearDown() override { std::filesystem::remove_all(Dir); }

    std::filesystem::path Dir;
    std::string Name;
};

TEST_F(StreamsTest, FileStreamWritesReadsAndSeeks)
{
    {
        TFileStream f(Name, fmCreate);
        f.WriteBuffer("hello world", 11);
        EXPECT_EQ(f.Size(), 11);
        // Seeking -5 from the end of 11 bytes lands at 6, so the next write replaces 'world'.
        EXPECT_EQ(f.Seek(-5, soEnd), 6);
        f.WriteBuffer("WORLD", 5);
    }
    // The GBK name held in Name must appear on disk under its UTF-8 spelling.
    EXPECT_TRUE(std::filesystem::exists(Dir / u8"音乐.dat"));
    TFileStream f(Name, fmOpenRead);
    char buf[16] = {};
    // Read returns fewer bytes at the end without throwing; ReadBuffer below throws instead.
    EXPECT_EQ(f.Read(buf, 16), 11) << "short read at the end";
    EXPECT_STREQ(buf, "hello WORLD");
    f.SetPosition(3);
    EXPECT_EQ(f.Position(), 3);
    // From position 3 only 8 of the 11 bytes remain, so asking for 9 fails.
    EXPECT_THROW(f.ReadBuffer(buf, 9), EReadError);
    EXPECT_THROW(f.WriteBuffer("x", 1), EWriteError) << "opened read-only";
    // A negative absolute position is rejected.
    EXPECT_THROW(f.Seek(-1, soBeginning), EStreamError);

    TFileStream rw(Name, fmOpenReadWrite);
    // Truncates the file to 5 bytes through a read-write open.
    rw.SetSize(5);
    EXPECT_EQ(rw.Size(), 5);
}

TEST_F(StreamsTest, OpenFailuresNameTheFile)
{
    try {
        TFileStream f(Dir.string() + "/none.dat", fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_NE(e.Message().find("none.dat"), std::string::npos) << e.Message();
    }
    // A parent folder that does not exist fails creation with EFCreateError.
    EXPECT_THROW(TFileStream(Dir.string() + "/no/such/dir.dat", fmCreate), EFCreateError);
}

TEST_F(StreamsTest, ShareModesExcludeEachOther)
{
    {
        TFileStream(Name, fmCreate).WriteBuffer("keep", 4);
    }
    struct Case {
        uint16_t first, second;
        bool secondOpens;
    };
    // Readers that deny writes may share the file. A writer is refused by a holder that denies
    // writes. An exclusive holder refuses everything except an open with fmShareDenyNone, which
    // this table expects to succeed.
    const Case cases[] = {
        {fmOpenRead | fmShareDenyWrite, fmOpenRead | fmShareDenyWrite, true},
        {fmOpenRead | fmShareDenyWrite, fmOpenWrite | fmShareDenyWrite, false},
        {fmOpenRead | fmShareExclusive, fmOpenRead | fmShareDenyWrite, false},
        {fmOpenReadWrite | fmShareDenyWrite, fmOpenRead | fmShareDenyWrite, false},
        {fmOpenRead | fmShareExclusive, fmOpenRead | fmShareDenyNone, true},
        {fmOpenRead | fmShareExclusive, fmCreate | fmShareExclusive, false},
    };
    for (const auto& c : cases) {
        // first stays open while the second open is tried; both close at the end of each pass.
        TFileStream first(Name, c.first);
        bool opened = true;
        try {
            TFileStream second(Name, c.second);
        } catch (const EStreamError&) {
            opened = false;
        }
        EXPECT_EQ(opened, c.secondOpens) << std::hex << c.first << " then " << c.second;
    }
    TFileStream f(Name, fmOpenRead);
    // The fmCreate refused in the last case must not have emptied the file.
    EXPECT_EQ(f.Size(), 4) << "a refused create did not truncate";
}

TEST_F(StreamsTest, HandleStreamLeavesTheDescriptorOpen)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Each TFileHandle owns one end of the pipe.
    TFileHandle readEnd(fds[0]), writeEnd(fds[1]);
    {
        // THandleStream leaves the descriptor open when it goes out of scope, so writeEnd can
        // still be closed below.
        THandleStream out(writeEnd.Get());
        out.WriteBuffer("abc", 3);
    }
    // Closing the write end lets the read return the three bytes without waiting for more.
    writeEnd.Close();
    THandleStream in(readEnd.Get());
    char buf[4] = {};
    EXPECT_EQ(in.Read(buf, 4), 3);
    EXPECT_STREQ(buf, "abc");

    TFileHandle moved(std::move(readEnd));
    // Moving hands the descriptor over and leaves the source invalid.
    EXPECT_FALSE(readEnd.Valid());
    EXPECT_TRUE(moved.Valid());
}

TEST_F(StreamsTest, MemoryStreamGrowsAndCopies)
{
    TMemoryStream m;
    m.WriteBuffer("abc", 3);
    // Seeking 2 past the 3-byte end and writing one byte makes the size 6, with zero bytes in the
    // gap.
    m.Seek(2, soEnd);
    m.WriteBuffer("z", 1);
    EXPECT_EQ(m.Size(), 6);
    EXPECT_EQ(std::string(m.Memory(), 6), std::string("abc\0\0z", 6));
    // From position 6, an offset of -7 would land before the start.
    EXPECT_THROW(m.Seek(-7, soCurrent), EStreamError);
    m.SetSize(2);
    // Shrinking to 2 pulls the position back to the new end.
    EXPECT_EQ(m.Position(), 2);

    m.SaveToFile(Name);
    TMemoryStream loaded;
    loaded.LoadFromFile(Name);
    EXPECT_EQ(std::string(loaded.Memory(), 2), "ab");

    TMemoryStream copy;
    copy.WriteBuffer("<", 1);
    // A count of 0 copies all of m from position 0 and returns 2; the bytes go after the '<'
    // already in copy.
    EXPECT_EQ(copy.CopyFrom(m, 0), 2) << "0 copies the whole source from its start";
    m.SetPosition(1);
    copy.CopyFrom(m, 1);
    // A count of 1 from position 1 copies only 'b', which gives '<abb'.
    EXPECT_EQ(std::string(copy.Memory(), 4), "<abb");
    m.SetPosition(1);
    // From position 1 only one byte is left, so 5 bytes cannot be read.
    EXPECT_THROW(copy.CopyFrom(m, 5), EReadError);
}

}  // namespace
