/*
 * Runs one upgrade cycle as a state machine driven by asynchronous HTTP callbacks. CheckUpdate
 * fetches the information file into FInfoBody, InfoRequestDone verifies it, and OfferReceived
 * resolves the file addresses and asks OnBeginUpgrade for approval. StartFile, FileData and
 * FileRequestDone then download the files one after another into a new private folder, hashing
 * each as it arrives. FState is shared by every step and checked again after each event handler,
 * because a handler may call Abort or CheckUpdate and so change it. When the download ends, a
 * single-shot timer calls WizardFinish, which checks the first file again and starts it as the
 * setup.
 */
#include "EasySystem/Upgrader/AutoUpgrader.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/http/HttpCli.h"
#include "platform/log/Log.h"
#include "platform/os/Spawn.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/QtText.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/SysUtils.h"

namespace fs = std::filesystem;

// lower.size() must be greater than n, so a bare ".run" is skNone; "Setup.RUN" becomes "setup.run"
// and gives skRun.
TSetupKind SetupKindOf(const std::string& fileName)
{
    const std::string lower = LowerCase(fileName);
    auto endsWith = [&](const char* ext) {
        const size_t n = std::char_traits<char>::length(ext);
        return lower.size() > n && lower.compare(lower.size() - n, n, ext) == 0;
    };
    if (endsWith(".run"))
        return skRun;
    if (endsWith(".exe"))
        return skExe;
    return skNone;
}

// The build target picks the kind: ".exe" is accepted only in Windows builds and ".run" only
// elsewhere.
bool IsSetupOfThisPlatform(const std::string& fileName)
{
#ifdef _WIN32
    return SetupKindOf(fileName) == skExe;
#else
    return SetupKindOf(fileName) == skRun;
#endif
}

namespace {

// Absolute http(s) address of entry relative to the information file's
// address; empty when it is anything else.
std::string ResolveAddress(const std::string& base, const std::string& entry)
{
    const QUrl url = QUrl(AnsiToQString(base)).resolved(QUrl(AnsiToQString(entry)));
    const QString scheme = url.scheme().toLower();
    // Other schemes such as file or ftp, and results without a host, give an empty string, and
    // OfferReceived rejects the whole offer on it.
    if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty())
        return {};
    return QStringToAnsi(url.toString(QUrl::FullyEncoded));
}

// A file name of the address's last path part made of safe characters only,
// so the name can never leave the private folder.
std::string LocalNameOf(const std::string& address, size_t index)
{
    // fileName is only the last path segment; the query part is not included.
    const QString last = QUrl(AnsiToQString(address)).fileName();
    std::string name;
    for (QChar c : last) {
        const char16_t u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' || u == '-' ||
            u == '_')
            name += static_cast<char>(u);
    }
    // Dots are stripped only at the front, so "..setup.run" becomes "setup.run" and then
    // "1-setup.run"; the index prefix keeps two addresses with the same last segment apart.
    while (!name.empty() && name[0] == '.')
        name.erase(0, 1);
    if (name.empty())
        name = "file" + std::to_string(index + 1);
    return std::to_string(index + 1) + "-" + name;
}

bool HashFile(const std::string& path, TSha256Digest& digest, int64_t& size)
{
    // O_NOFOLLOW makes the open fail when the path itself is a symbolic link.
    const TFileHandle fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.Valid())
        return false;
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    unsigned char buffer[65536];
    size = 0;
    ssize_t n;
    while ((n = ::read(fd.Get(), buffer, sizeof buffer)) > 0) {
        crypto_hash_sha256_update(&state, buffer, static_cast<unsigned long long>(n));
        size += n;
    }
    crypto_hash_sha256_final(&state, digest.data());
    // n is 0 only at end of file; a negative read means an error, and the result is false even
    // though a digest was written.
    return n == 0;
}

std::string DefaultRestartCommand()
{
    // The path the program was started by is reused only when it contains a slash; a bare name
    // would depend on PATH, so the real executable path is used instead.
    const QStringList args = QCoreApplication::arguments();
    // Started by a path: keep it, so a program started under another name
    // (a link) comes back under that name with its own settings.
    if (!args.isEmpty() && args.first().contains('/'))
        return QStringToAnsi(QFileInfo(args.first()).absoluteFilePath());
    return QStringToAnsi(QCoreApplication::applicationFilePath());
}

}  // namespace

// The file being downloaded: written and hashed as it arrives.
struct TauAutoUpgrader::TDownload {
    // Fd is the open output file; Hash runs over the bytes as they arrive; Received counts only
    // bytes fully written; WriteFailed, once set, makes FileData ignore the rest.
    TFileHandle Fd;
    crypto_hash_sha256_state Hash;
    int64_t Received = 0;
    bool WriteFailed = false;
};

const TClassInfo& TauAutoUpgrader::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TauAutoUpgrader>("TauAutoUpgrader");
    return info;
}

TauAutoUpgrader::TauAutoUpgrader(TComponent* owner)
    : TComponent(owner), TrustedKeys(TrustedUpgradeKeys()), FHttp(std::make_unique<THttpCli>()),
      FWizardTimer(std::make_unique<QTimer>())
{
    // The cap is set again in CheckUpdate, because StartFile changes it to each file's signed
    // size.
    FHttp->SetMaxBodySize(kMaxUpgradeInfoBytes);
    FHttp->SetAgent("Sonavi upgrader");
    FWizardTimer->setSingleShot(true);
    // The timer only ever calls WizardFinish, and that returns at once unless the state is still
    // usDownloaded.
    QObject::connect(FWizardTimer.get(), &QTimer::timeout, [this] { WizardFinish(); });
}

TauAutoUpgrader::~TauAutoUpgrader()
{
    // The callbacks are cleared before Abort so that no handler runs into this object while it is
    // being destroyed.
    FHttp->OnDocData = nullptr;
    FHttp->OnRequestDone = nullptr;
    FHttp->Abort();
    // Only an unfinished download removes the folder; a finished one stays for a setup that may
    // use it.
    if (FState == usDownloading)
        RemoveFolder();
}

void TauAutoUpgrader::CheckUpdate()
{
    // A usDownloaded upgrader may check again; stopping the timer keeps the older download's setup
    // from starting.
    if (Busy())
        return;
    if (FState == usDownloaded)
        FWizardTimer->stop();
    FState = usCheckingInfo;
    FInfoBody.clear();
    logging::NameValue("Upgrade information", InfoFileURL);
    FHttp->SetURL(InfoFileURL);
    FHttp->SetMaxBodySize(kMaxUpgradeInfoBytes);
    // The body grows only up to the size limit set just before.
    FHttp->OnDocData = [this](TObject*, const char* data, int len) { FInfoBody.append(data, len); };
    FHttp->OnRequestDone = [this](TObject*, THttpRequest, uint16_t error) { InfoRequestDone(error); };
    FHttp->GetASync();
}

void TauAutoUpgrader::Abort()
{
    // The state is read before it is reset, because RemoveFolder may run only for an unfinished
    // download.
    const bool downloading = FState == usDownloading;
    FHttp->OnRequestDone = nullptr;
    FHttp->OnDocData = nullptr;
    FHttp->Abort();
    FDownload.reset();
    if (downloading)
        RemoveFolder();
    FWizardTimer->stop();
    FState = usIdle;
}

void TauAutoUpgrader::Outcome(const TUpgradeNotifyEvent& event)
{
    // Idle before the handler runs: it may start the next check at once.
    FState = usIdle;
    // The event may be empty; the state is idle either way.
    if (event)
        event(this);
}

void TauAutoUpgrader::Reject(const std::string& why)
{
    logging::Error("Upgrade refused: " + why);
    FDownload.reset();
    if (FState == usDownloading)
        RemoveFolder();
    Outcome(OnNoUpdateAvailable);
}

void TauAutoUpgrader::InfoRequestDone(uint16_t error)
{
    if (error != httperrNoError) {
        logging::Error(
            Format("Upgrade information %s: %s", InfoFileURL.c_str(), FHttp->RequestDoneErrorText().c_str()));
        // Only socket, timeout and proxy errors count as unreachable; any other transfer error is
        // reported as a missing information file.
        const bool unreachable = error == httperrSocket || error == httperrTimeout || error == httperrSocks;
        Outcome(unreachable ? OnHostUnreachable : OnNoInfoFile);
        return;
    }
    if (FHttp->StatusCode() != 200 || FInfoBody.empty()) {
        logging::Error(Format("Upgrade information %s: status %d", InfoFileURL.c_str(), FHttp->StatusCode()));
        Outcome(OnNoInfoFile);
        return;
    }
    TUpgradeInfo info;
    std::string why;
    // The state is still usCheckingInfo here, so Reject removes no folder.
    if (!ReadSignedUpgradeInfo(FInfoBody, TrustedKeys, info, why))
        return Reject(why);
    OfferReceived(info);
}

void TauAutoUpgrader::OfferReceived(const TUpgradeInfo& info)
{
    int order = 0;
    if (!CompareVersionNumbers(info.Version, VersionNumber, order)) {
        return Reject("cannot compare version \"" + info.Version + "\" with ours, \"" + VersionNumber + "\"");
    }
    if (order <= 0 || info.Files.empty()) {
        logging::Message(Format("No upgrade: offered %s, running %s, %d file(s)", info.Version.c_str(),
                                VersionNumber.c_str(), static_cast<int>(info.Files.size())));
        return Outcome(OnNoUpdateAvailable);
    }
    // Every address is resolved before the offer is shown, and one bad address refuses the whole
    // offer.
    FFiles = info.Files;
    std::vector<std::string> addresses;
    for (TUpgradeFileEntry& file : FFiles) {
        const std::string resolved = ResolveAddress(InfoFileURL, file.Url);
        if (resolved.empty())
            return Reject("the information file names a file that is no web address: " + file.Url);
        file.Url = resolved;
        addresses.push_back(resolved);
    }
    logging::Message("Upgrade offered: version " + info.Version);
    // The state is idle while the handler runs, so it may start a new check; if it does, or if it
    // declines, this offer is dropped and no further event follows.
    FState = usIdle;
    bool upgrade = false;
    if (OnBeginUpgrade)
        OnBeginUpgrade(this, Utf8ToAnsi(info.Message), addresses, InfoFile.UpgradeMethod, upgrade);
    if (!upgrade || FState != usIdle)
        return;

    // A nonzero FSetupPid means a setup was started from the previous folder, so that folder is
    // kept.
    if (FSetupPid == 0)
        RemoveFolder();  // a folder whose setup runs stays for it
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a writable
    // string.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sonavi-upgrade-XXXXXX";
    if (!mkdtemp(pattern.data())) {  // mkdtemp makes the folder 0700
        logging::Error("Upgrade: cannot make a private folder in " + pattern);
        return Outcome(OnNoUpdateAvailable);
    }
    FFolder = pattern;
    FLocalFiles.clear();
    FCurrent = 0;
    FState = usDownloading;
    StartFile();
}

void TauAutoUpgrader::StartFile()
{
    // FLocalFiles grows with each started file, so its last element is always the file for
    // FCurrent.
    const TUpgradeFileEntry& file = FFiles[FCurrent];
    const std::string path = FFolder + "/" + LocalNameOf(file.Url, FCurrent);
    FDownload = std::make_unique<TDownload>();
    // O_EXCL makes the open fail when the name already exists, and the new file is readable only
    // by its owner.
    FDownload->Fd = TFileHandle(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    // The state is usDownloading here, so Reject removes the folder together with any earlier
    // files.
    if (!FDownload->Fd.Valid())
        return Reject("cannot create " + path);
    FLocalFiles.push_back(path);
    crypto_hash_sha256_init(&FDownload->Hash);
    logging::NameValue("Upgrade download", file.Url);
    FHttp->SetURL(file.Url);
    // One byte more than promised is already a wrong file.
    FHttp->SetMaxBodySize(file.Size);
    FHttp->OnDocData = [this](TObject*, const char* data, int len) { FileData(data, len); };
    FHttp->OnRequestDone = [this](TObject*, THttpRequest, uint16_t error) { FileRequestDone(error); };
    FHttp->GetASync();
}

void TauAutoUpgrader::FileData(const char* data, int len)
{
    TDownload& d = *FDownload;
    if (d.WriteFailed)
        return;
    // The hash is updated before the write; the data is ignored once a write has failed.
    crypto_hash_sha256_update(&d.Hash, reinterpret_cast<const unsigned char*>(data), static_cast<unsigned>(len));
    // write may write only part of the data, so the loop continues until all len bytes are on disk
    // or a write fails.
    for (int done = 0; done < len;) {
        const ssize_t n = ::write(d.Fd.Get(), data + done, static_cast<size_t>(len - done));
        if (n <= 0) {
            d.WriteFailed = true;
            return;
        }
        done += static_cast<int>(n);
    }
    d.Received += len;
    if (OnProgress)
        OnProgress(this, FFiles[FCurrent].Url, d.Received, FFiles[FCurrent].Size);
}

void TauAutoUpgrader::FileRequestDone(uint16_t error)
{
    const TUpgradeFileEntry& file = FFiles[FCurrent];
    // Network failures remove the folder and report unreachable, whereas the Reject calls below
    // report no update.
    if (error == httperrSocket || error == httperrTimeout || error == httperrSocks) {
        logging::Error(Format("Upgrade download %s: %s", file.Url.c_str(), FHttp->RequestDoneErrorText().c_str()));
        FDownload.reset();
        RemoveFolder();
        return Outcome(OnHostUnreachable);
    }
    if (error != httperrNoError)
        return Reject(file.Url + ": " + FHttp->RequestDoneErrorText());
    if (FHttp->StatusCode() != 200)
        return Reject(file.Url + ": status " + IntToStr(FHttp->StatusCode()));
    TDownload& d = *FDownload;
    // fsync makes sure the bytes are on disk before the file is accepted.
    if (d.WriteFailed || ::fsync(d.Fd.Get()) != 0)
        return Reject("cannot write " + FLocalFiles.back());
    TSha256Digest digest;
    crypto_hash_sha256_final(&d.Hash, digest.data());
    // The body limit stops larger bodies, so this check catches a short file; the digest is
    // compared only after the size matches.
    if (d.Received != file.Size)
        return Reject(Format("%s has %lld bytes, the signed size is %lld", file.Url.c_str(),
                             static_cast<long long>(d.Received), static_cast<long long>(file.Size)));
    if (digest != file.Sha256)
        return Reject(file.Url + " has SHA-256 " + DigestToHex(digest) + ", the signed digest is " +
                      DigestToHex(file.Sha256));
    FDownload.reset();
    if (OnFileDone)
        OnFileDone(this, FLocalFiles.back());
    if (FState != usDownloading)
        return;  // aborted from the handler
    // The next file starts, or after the last one the state becomes usDownloaded.
    if (++FCurrent < FFiles.size())
        return StartFile();

    FState = usDownloaded;
    logging::Message("Upgrade downloaded into " + FFolder);
    if (OnEndUpgrade)
        OnEndUpgrade(this);
    // OnEndUpgrade may have called Abort or CheckUpdate, which would leave the state changed.
    if (FState != usDownloaded)
        return;
    // A negative delay is clamped to 0, so the timer fires on the next pass of the event loop;
    // without auto-click the program must call WizardFinish itself.
    if (WizardAutoClickUsed)
        FWizardTimer->start(std::max(0, WizardAutoClickTickCount));
}

void TauAutoUpgrader::WizardFinish()
{
    if (FState != usDownloaded)
        return;
    // The state becomes idle before the setup is run, so a refused or failed run leaves the
    // upgrader idle with the folder in place.
    FState = usIdle;
    if (RestartNeeded)
        RunSetup();
}

void TauAutoUpgrader::RunSetup()
{
    const std::string path = FLocalFiles.empty() ? std::string() : FLocalFiles.front();
    if (!IsSetupOfThisPlatform(path)) {
        logging::Error("Upgrade: the first file is no setup program of this platform: " + path);
        return;
    }
    // Checked again as it is about to run: only the signed bytes ever run.
    TSha256Digest digest;
    int64_t size = 0;
    // On a mismatch the file is deleted so it cannot be run later.
    if (!HashFile(path, digest, size) || size != FFiles.front().Size || digest != FFiles.front().Sha256) {
        logging::Error("Upgrade refused: " + path + " changed after its download");
        ::unlink(path.c_str());
        return;
    }
    ::chmod(path.c_str(), 0700);
    std::vector<std::string> arguments{path};
    // The parameters are split on spaces without quoting: "a  b" gives "a" and "b", so no single
    // argument can contain a space.
    for (const QString& a : AnsiToQString(RestartParams).split(' ', Qt::SkipEmptyParts))
        arguments.push_back(a.toStdString());
    // The setup inherits our environment plus the command to restart, its first argument and our
    // process id.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SONAVI_RESTART_COMMAND",
               AnsiToQString(RestartCommand.empty() ? DefaultRestartCommand() : RestartCommand));
    env.insert("SONAVI_RESTART_PARAMS", AnsiToQString(RestartParameter));
    env.insert("SONAVI_UPGRADE_PID", QString::number(QCoreApplication::applicationPid()));
    std::vector<std::string> environment;
    for (const QString& e : env.toStringList())
        environment.push_back(e.toStdString());
    std::string error;
    const pid_t pid = os::SpawnInNewSession(FFolder, arguments, environment, error);
    if (pid <= 0) {
        logging::Error("Upgrade: cannot start " + path + ": " + error);
        return;
    }
    // Remembering the pid keeps OfferReceived from deleting this folder while the setup may still
    // use it.
    FSetupPid = pid;
    logging::Message(Format("Upgrade: setup %s started (process %lld) with %s", path.c_str(),
                            static_cast<long long>(pid), RestartParams.c_str()));
    if (OnQuitApplication)
        OnQuitApplication(this);
}

bool TauAutoUpgrader::DetectRestart(const std::vector<std::string>& arguments)
{
    // Only the first argument is compared.
    if (arguments.empty() || !SameText(arguments.front(), RestartParameter))
        return false;
    logging::Message("Started again after an upgrade");
    if (OnAfterRestart)
        OnAfterRestart(this);
    return true;
}

void TauAutoUpgrader::RemoveFolder()
{
    if (FFolder.empty())
        return;
    std::error_code ec;
    // Errors from remove_all are ignored, and the names are cleared either way.
    fs::remove_all(FFolder, ec);
    FFolder.clear();
    FLocalFiles.clear();
}
