#pragma once
// System and user folders. On this platform the folders come from the XDG
// base and user directories; a folder the platform has no counterpart for
// reads as empty. Every non-empty result ends with '/'.

#include <string>
#include <vector>

#include "platform/rtl/Component.h"

class TUltraDirectories : public TComponent {
    SONAVI_CLASS(TUltraDirectories, TComponent)

public:
    explicit TUltraDirectories(TComponent* owner = nullptr) : TComponent(owner) {}

    std::string CurrentDirectory() const;
    std::string WindowsDirectory() const;  // the system's configuration root
    std::string SystemDirectory() const;   // the system's library folder
    std::string TempPath() const;

    // Index 0 to 14, in this order.
    enum ShellFolder {
        sfApplicationData,
        sfCache,
        sfCookies,
        sfDesktop,
        sfFavorites,
        sfFonts,
        sfHistory,
        sfNetHood,
        sfPersonal,
        sfPrograms,
        sfRecent,
        sfSendTo,
        sfStartMenu,
        sfStartup,
        sfTemplates
    };
    std::string ShellFolderPath(int index) const;

    std::string ApplicationData() const { return ShellFolderPath(sfApplicationData); }
    std::string Cache() const { return ShellFolderPath(sfCache); }
    std::string Cookies() const { return ShellFolderPath(sfCookies); }
    std::string Desktop() const { return ShellFolderPath(sfDesktop); }
    std::string Favorites() const { return ShellFolderPath(sfFavorites); }
    std::string Fonts() const { return ShellFolderPath(sfFonts); }
    std::string History() const { return ShellFolderPath(sfHistory); }
    std::string NetHood() const { return ShellFolderPath(sfNetHood); }
    std::string Personal() const { return ShellFolderPath(sfPersonal); }
    std::string Programs() const { return ShellFolderPath(sfPrograms); }
    std::string ProgramFiles() const;
    std::string Recent() const { return ShellFolderPath(sfRecent); }
    std::string SendTo() const { return ShellFolderPath(sfSendTo); }
    std::string StartMenu() const { return ShellFolderPath(sfStartMenu); }
    std::string Startup() const { return ShellFolderPath(sfStartup); }
    std::string Templates() const { return ShellFolderPath(sfTemplates); }

    // The folder shared by all users: the first writable folder of
    // $XDG_DATA_DIRS. No trailing delimiter is added. False when there is none.
    bool AllUsersProfileDirectory(std::string& dir) const;
    // The absolute folders of $XDG_DATA_DIRS (default /usr/local/share and
    // /usr/share), in order, without trailing delimiter.
    std::vector<std::string> SystemDataFolders() const;
    // The user's data folder: $XDG_DATA_HOME, else ~/.local/share; empty
    // without a home. Ends with '/'.
    std::string UserData() const;
};
