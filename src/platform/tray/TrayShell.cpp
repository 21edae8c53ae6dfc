/*
 * Holds the process's single tray shell, made on first use unless one was installed, and the list
 * of windows told when the tray host returns. Listeners are kept without duplicates and pruned
 * whenever a broadcast cannot reach them. CutAnsi shortens code-page text for the record's byte
 * limits.
 */
#include "platform/tray/TrayShell.h"

#include <algorithm>
#include <vector>

#include "platform/rtl/CodePage.h"
#include "platform/tray/QtTrayShell.h"

namespace {

std::unique_ptr<TTrayShell>& Shell()
{
    static std::unique_ptr<TTrayShell> shell;
    return shell;
}

std::vector<HWND>& Listeners()
{
    static std::vector<HWND> listeners;
    return listeners;
}

}  // namespace

std::string CutAnsi(const std::string& text, size_t maxBytes)
{
    // Text that already fits comes back whole.
    if (text.size() <= maxBytes)
        return text;
    size_t end = 0;
    while (end < maxBytes) {
        // Steps over whole characters; a lead byte claims two. For maxBytes 3 and "ab" plus a
        // double-byte character, end reaches 2, the next step would need 4, so "ab" is returned.
        const size_t step = IsLeadByte(static_cast<unsigned char>(text[end])) ? 2 : 1;
        if (end + step > maxBytes)
            break;
        end += step;
    }
    return text.substr(0, end);
}

TTrayShell& TrayShell()
{
    if (!Shell())
        Shell() = std::make_unique<TQtTrayShell>();
    return *Shell();
}

std::unique_ptr<TTrayShell> SetTrayShell(std::unique_ptr<TTrayShell> shell)
{
    // Swapping hands back the previous shell; installing null makes the next TrayShell() call
    // build the default again.
    std::swap(Shell(), shell);
    return shell;
}

uint32_t TaskbarCreatedMessage()
{
    // Registered once, on first call; later calls reuse the number.
    static const uint32_t message = RegisterWindowMessage("TaskbarCreated");
    return message;
}

void AddTaskbarListener(HWND window)
{
    auto& list = Listeners();
    // A window is listed at most once, so it hears each broadcast once.
    if (std::find(list.begin(), list.end(), window) == list.end())
        list.push_back(window);
}

void RemoveTaskbarListener(HWND window)
{
    auto& list = Listeners();
    list.erase(std::remove(list.begin(), list.end(), window), list.end());
}

void BroadcastTaskbarCreated()
{
    const uint32_t message = TaskbarCreatedMessage();
    // A window that went without saying so just drops out.
    auto& list = Listeners();
    list.erase(std::remove_if(list.begin(), list.end(), [message](HWND w) { return !PostMessage(w, message); }),
               list.end());
}
