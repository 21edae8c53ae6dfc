#pragma once
// Replacing a file as a whole or not at all.
//
// The bytes go to an unnamed file in the target's folder (O_TMPFILE; where
// the file system has none, to "<target>.saving"). Commit flushes them to
// disk, names the file "<target>.saving", renames it over the target and
// flushes the folder. Until Commit the target is untouched; a writer freed
// without Commit (an error, an exception) leaves nothing behind, and a
// process killed at any moment leaves the old file or the new one, never a
// mix. A ".saving" file left by an earlier killed process is replaced.

#include "platform/rtl/Streams.h"

#include <string>
#include <string_view>
#include <sys/types.h>

class TAtomicFile {
public:
    // osPath: the target as the OS spells it (UTF-8). mode: permission bits
    // of a new file, before the umask; an existing file keeps its own.
    // Raises EFCreateError with the name and the system's reason.
    explicit TAtomicFile(std::string osPath, mode_t mode = 0666);
    ~TAtomicFile();
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

    // The open temporary file, read and write; -1 once committed.
    int Handle() const { return FFile.Get(); }
    const std::string& Path() const { return FPath; }
    // Raises EWriteError.
    void Write(std::string_view bytes);
    // Raises EFCreateError; the target keeps its old content then.
    void Commit();

    // "<target>.saving": the name the temporary file takes just before the
    // rename.
    static std::string TemporaryName(const std::string& osPath) { return osPath + ".saving"; }

private:
    void Discard() noexcept;

    std::string FPath;
    TFileHandle FFile;
    bool FNamed = false;  // the temporary file already has its name
};

// A stream over an atomic file: write, seek back, write again, then Commit.
class TAtomicFileStream : public THandleStream {
    SONAVI_CLASS(TAtomicFileStream, THandleStream)
public:
    // fileName in the process code page.
    explicit TAtomicFileStream(const std::string& fileName, mode_t mode = 0666);
    void Commit();

private:
    TAtomicFile FFile;
};

// The whole file in one step; raises EFCreateError / EWriteError.
void WriteFileAtomically(const std::string& osPath, std::string_view bytes, mode_t mode = 0666);
