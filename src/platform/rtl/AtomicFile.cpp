#include "platform/rtl/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/rtl/CodePage.h"
#include "platform/rtl/Exception.h"

namespace {

std::string FolderOf(const std::string& osPath)
{
    const size_t slash = osPath.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : osPath.substr(0, slash);
}

int OpenRetrying(const char* path, int flags, mode_t mode)
{
    int fd;
    do
        fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int FsyncRetrying(int fd)
{
    int r;
    do
        r = ::fsync(fd);
    while (r != 0 && errno == EINTR);
    return r;
}

// A link is followed, so that the file it names is replaced and the link
// stays; an existing target that is not a plain file is refused (renaming
// over a device or a folder is never what a save means).
std::string ResolveTarget(const std::string& osPath)
{
    struct stat st {};
    if (::lstat(osPath.c_str(), &st) != 0)
        return osPath;
    std::string path = osPath;
    if (S_ISLNK(st.st_mode)) {
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(osPath.c_str(), nullptr), &std::free);
        if (!real || ::stat(real.get(), &st) != 0)
            return osPath;  // a dangling link: replaced by the file
        path = real.get();
    }
    if (!S_ISREG(st.st_mode))
        throw EFCreateError("Cannot create file \"" + OsPathToAnsi(osPath) + "\". It is not a plain file.");
    return path;
}

}  // namespace

TAtomicFile::TAtomicFile(std::string osPath, mode_t mode) : FPath(ResolveTarget(osPath))
{
    int fd = OpenRetrying(FolderOf(FPath).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        const std::string temp = TemporaryName(FPath);
        ::unlink(temp.c_str());
        fd = OpenRetrying(temp.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, mode);
        FNamed = fd >= 0;
    }
    if (fd < 0)
        throw EFCreateError("Cannot create file \"" + OsPathToAnsi(FPath) + "\". " + SysErrorMessage(errno));
    FFile = TFileHandle(fd);
    // A replaced file keeps its permission bits (a private settings file
    // stays private).
    struct stat old {};
    if (::stat(FPath.c_str(), &old) == 0)
        (void)::fchmod(fd, old.st_mode & 07777);
}

TAtomicFile::~TAtomicFile()
{
    Discard();
}

void TAtomicFile::Discard() noexcept
{
    if (FFile.Valid() && FNamed)
        ::unlink(TemporaryName(FPath).c_str());
    FFile.Close();
}

void TAtomicFile::Write(std::string_view bytes)
{
    THandleStream out(FFile.Get());
    out.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TAtomicFile::Commit()
{
    if (!FFile.Valid())
        throw EFCreateError("Cannot write file \"" + OsPathToAnsi(FPath) + "\". It is already written.");
    const std::string temp = TemporaryName(FPath);
    auto fail = [&](int error) {
        const std::string reason = SysErrorMessage(error);
        Discard();
        throw EFCreateError("Cannot write file \"" + OsPathToAnsi(FPath) + "\". " + reason);
    };
    // The data reaches the disk before its name does: a crash after the
    // rename must not leave an empty file under the target's name.
    if (FsyncRetrying(FFile.Get()) != 0)
        fail(errno);
    if (!FNamed) {
        ::unlink(temp.c_str());
        const std::string self = "/proc/self/fd/" + std::to_string(FFile.Get());
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0)
            fail(errno);
        FNamed = true;
    }
    if (::rename(temp.c_str(), FPath.c_str()) != 0)
        fail(errno);
    FNamed = false;
    FFile.Close();
    // The rename itself is durable once the folder is flushed; a folder
    // that cannot be flushed still holds the complete new file.
    TFileHandle folder(OpenRetrying(FolderOf(FPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (folder.Valid())
        FsyncRetrying(folder.Get());
}

const TClassInfo& TAtomicFileStream::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TAtomicFileStream>("TAtomicFileStream", nullptr);
    return info;
}

TAtomicFileStream::TAtomicFileStream(const std::string& fileName, mode_t mode)
    : THandleStream(-1), FFile(AnsiToOsPath(fileName), mode)
{
    FHandle = FFile.Handle();
}

void TAtomicFileStream::Commit()
{
    FFile.Commit();
    FHandle = -1;
}

void WriteFileAtomically(const std::string& osPath, std::string_view bytes, mode_t mode)
{
    TAtomicFile file(osPath, mode);
    file.Write(bytes);
    file.Commit();
}
