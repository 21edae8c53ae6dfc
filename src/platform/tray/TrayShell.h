#pragma once
// The shell's notification area: icons added, changed and removed by a
// notify record, balloon messages on them, and mouse actions on them sent
// back to the icon's owner window as its callback message (WParam: the
// icon's id, LParam: the mouse or balloon code).
//
// The process has one shell. By default it is the desktop's tray through
// QSystemTrayIcon (StatusNotifierItem over D-Bus when a watcher is on the
// session bus, else the XEmbed tray), with balloons sent to the desktop's
// notification service (org.freedesktop.Notifications). Tests install a
// scriptable fake with SetTrayShell.
//
// When the tray host comes back after going away (a new StatusNotifierWatcher
// on the bus), every listening window gets the "TaskbarCreated" message, as
// windows do when the taskbar is re-created. Main thread only.

#include <QIcon>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/vcl/MessageWindow.h"

class QMenu;

// Flags of the record.
constexpr uint32_t NIF_MESSAGE = 0x01;
constexpr uint32_t NIF_ICON = 0x02;
constexpr uint32_t NIF_TIP = 0x04;
constexpr uint32_t NIF_INFO = 0x10;

// Balloon icon kinds.
constexpr uint32_t NIIF_NONE = 0;
constexpr uint32_t NIIF_INFO = 1;
constexpr uint32_t NIIF_WARNING = 2;
constexpr uint32_t NIIF_ERROR = 3;

// Codes in LParam of the callback message.
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr uint32_t WM_RBUTTONUP = 0x0205;
constexpr uint32_t WM_RBUTTONDBLCLK = 0x0206;
constexpr uint32_t NIN_BALLOONSHOW = 0x0402;
constexpr uint32_t NIN_BALLOONHIDE = 0x0403;
constexpr uint32_t NIN_BALLOONTIMEOUT = 0x0404;
constexpr uint32_t NIN_BALLOONUSERCLICK = 0x0405;

// Session messages the icon's window answers.
constexpr uint32_t WM_QUERYENDSESSION = 0x0011;
constexpr uint32_t WM_ENDSESSION = 0x0016;

enum TNotifyIconMessage { NIM_ADD = 0, NIM_MODIFY = 1, NIM_DELETE = 2 };

// Sizes of the two record layouts: the new one has balloons and a tip of
// 128 bytes, the old one a tip of 64 and no balloons.
constexpr uint32_t NotifyIconDataSizeV5 = 488;
constexpr uint32_t NotifyIconDataSizeV1 = 88;

// The notify record. Texts are byte strings in the process code page,
// already cut to their layout's limits by whoever fills the record.
struct TNotifyIconData {
    uint32_t Size = NotifyIconDataSizeV5;
    HWND Wnd = 0;
    uintptr_t ID = 0;
    uint32_t Flags = 0;
    uint32_t CallbackMessage = 0;
    QIcon Icon;
    std::string Tip;
    // New layout only.
    std::string Info;
    std::string InfoTitle;
    uint32_t Timeout = 0;  // milliseconds
    uint32_t InfoFlags = NIIF_NONE;
    // The menu the host may show itself on a right click (a StatusNotifierItem
    // host shows it from D-Bus; the XEmbed tray pops it up). None: the owner
    // pops up its own menu when told of the click.
    QMenu* Menu = nullptr;
};

// Longest texts, in bytes, without their terminating zero.
constexpr size_t TipLimit(uint32_t recordSize)
{
    return recordSize >= NotifyIconDataSizeV5 ? 127 : 63;
}
constexpr size_t BalloonTextLimit = 255;
constexpr size_t BalloonTitleLimit = 63;
// text cut to at most maxBytes bytes, never inside a double-byte character.
std::string CutAnsi(const std::string& text, size_t maxBytes);

class TTrayShell {
public:
    virtual ~TTrayShell() = default;
    // The shell's major version: 5 or more means balloons and long tips.
    virtual int MajorVersion() const = 0;
    // Adds, changes or removes the icon (Wnd, ID); false when the shell
    // refuses (no tray host for NIM_ADD, an unknown icon otherwise). Adding an
    // icon the shell already holds puts it up with the host again.
    virtual bool NotifyIcon(TNotifyIconMessage message, const TNotifyIconData& data) = 0;
    // True when the host opens an icon's Menu itself on a right click.
    virtual bool ShowsMenus() const { return false; }
};

// The process's shell; the QSystemTrayIcon one is made on first use.
TTrayShell& TrayShell();
// Installs a shell (tests); none goes back to the default on next use.
// Returns the previous one.
std::unique_ptr<TTrayShell> SetTrayShell(std::unique_ptr<TTrayShell> shell);

// The "TaskbarCreated" message number, one for the process.
uint32_t TaskbarCreatedMessage();
// Windows that hear "TaskbarCreated" (every tray icon's window).
void AddTaskbarListener(HWND window);
void RemoveTaskbarListener(HWND window);
// Posts "TaskbarCreated" to every listener: the tray host came back.
void BroadcastTaskbarCreated();
