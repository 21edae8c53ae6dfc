// The main window's actions (alMain) and its two menus.
#include <QMenu>

#include "shell/ShellText.h"
#include "shell/UltraGlobalRes.h"
#include "shell/fLarkspurMain.h"

namespace {

// Builds an action owned by owner, so it is freed with the window; the one hint serves as both
// tool tip and status tip, and the object name lets the action be found by name.
QAction* MakeAction(QObject* owner, const char* name, const QString& caption, const QString& hint)
{
    auto* action = new QAction(caption, owner);
    action->setObjectName(name);
    action->setToolTip(hint);
    action->setStatusTip(hint);
    return action;
}

}  // namespace

// Must run before BindKeyboard, which sets shortcuts on these actions and finds the advanced
// submenu by looking for actPlayNow among spSkinMainMenu1's submenus.
void TfmLarkspur::BuildActionsAndMenus()
{
    actPlayNow = MakeAction(this, "actPlayNow", U8("播放(&P)"), U8("播放"));
    actPlayPause = MakeAction(this, "actPlayPause", U8("暂停(&P)"), U8("暂停"));
    actPlayPrev = MakeAction(this, "actPlayPrev", U8("上一首"), U8("播放上一首歌曲"));
    actPlayNext = MakeAction(this, "actPlayNext", U8("下一首"), U8("播放下一首歌曲"));
    connect(actPlayNow, &QAction::triggered, this, [this] { actPlayNowExecute(); });
    connect(actPlayPause, &QAction::triggered, this, [this] { actPlayPauseExecute(); });
    connect(actPlayPrev, &QAction::triggered, this, [this] { actPlayPrevExecute(); });
    connect(actPlayNext, &QAction::triggered, this, [this] { actPlayNextExecute(); });
    // Play and pause share one place: only one is visible at a time, play first, and
    // actPlayNowExecute, actPlayPauseExecute and ShowPlayState swap them.
    actPlayPause->setVisible(false);

    actShowMainWindow =
        MakeAction(this, "actShowMainWindow", U8("隐藏/显示 Sonavi 主窗口"), U8("显示/隐藏 Sonavi 主窗口"));
    // Checkable, so actShowMainWindowExecute can tell from the already flipped check mark whether
    // the window was shown.
    actShowMainWindow->setCheckable(true);
    actQuit = MakeAction(this, "actQuit", U8("退出(&Q)"), U8("退出到操作系统"));
    actAbout = MakeAction(this, "actAbout", U8("关于(&A)"), U8("关于"));
    // Its caption names the home page's host once the settings are read.
    actVisitHomepage = MakeAction(this, "actVisitHomepage", U8("访问 Sonavi  网站(&V)"), U8("访问Sonavi  网站"));
    actVisitOnlineHelp = MakeAction(this, "actVisitOnlineHelp", U8("在线帮助(&S)"), U8("在线帮助"));
    actVisitSupport = MakeAction(this, "actVisitSupport", U8("技术支持"), U8("在线技术支持"));
    actAskSupport = MakeAction(this, "actAskSupport", U8("我想提问题及建议"), U8("我想提问题及建议，访问Sonavi论坛"));
    actShowOptions = MakeAction(this, "actShowOptions", U8("选项(&O)"), U8("选项"));
    // Both menus list it, but while hidden it shows in neither.
    actShowOptions->setVisible(false);
    connect(actQuit, &QAction::triggered, this, [this] { actQuitExecute(); });
    connect(actAbout, &QAction::triggered, this, [this] { actAboutExecute(); });
    connect(actShowMainWindow, &QAction::triggered, this, [this] { actShowMainWindowExecute(); });
    // Each handler reads FMakerSites when it runs, so the addresses that CreateShellStores reads
    // later are the ones opened.
    connect(actVisitHomepage, &QAction::triggered, this, [this] { OpenWebPage(FMakerSites.HomePage); });
    connect(actVisitOnlineHelp, &QAction::triggered, this, [this] { OpenWebPage(FMakerSites.HomePage); });
    connect(actVisitSupport, &QAction::triggered, this, [this] { OpenWebPage(FMakerSites.SupportForum); });
    connect(actAskSupport, &QAction::triggered, this, [this] { OpenWebPage(FMakerSites.SupportForum); });

    // Three submenus; BindKeyboard later appends the previous, next, volume and song-list actions
    // to the second, the one holding actPlayNow.
    spSkinMainMenu1 = new QMenu(this);
    spSkinMainMenu1->setObjectName("spSkinMainMenu1");
    QMenu* file = spSkinMainMenu1->addMenu(U8("文件(&F)"));
    file->addAction(actQuit);
    QMenu* advanced = spSkinMainMenu1->addMenu(U8("高级(&A)"));
    advanced->addAction(actShowOptions);
    advanced->addSeparator();
    // Both are added; the hidden one takes no room, so the menu shows one item that is play or
    // pause by state.
    advanced->addAction(actPlayPause);
    advanced->addAction(actPlayNow);
    QMenu* help = spSkinMainMenu1->addMenu(U8("帮助(&H)"));
    help->addAction(actVisitHomepage);
    help->addAction(actVisitOnlineHelp);
    help->addSeparator();
    help->addAction(actAbout);

    pmTrayIcon = new QMenu(this);
    pmTrayIcon->setObjectName("pmTrayIcon");
    // This item has its own caption; it runs the action.
    QAction* showItem = pmTrayIcon->addAction(U8("隐藏/显示 Sonavi - Vireo  主窗口"));
    // Forwards the click to actShowMainWindow; trigger flips its check mark first, which
    // actShowMainWindowExecute relies on.
    connect(showItem, &QAction::triggered, actShowMainWindow, &QAction::trigger);
    pmTrayIcon->addAction(actVisitHomepage);
    pmTrayIcon->addAction(actVisitOnlineHelp);
    pmTrayIcon->addAction(actVisitSupport);
    pmTrayIcon->addAction(actAbout);
    pmTrayIcon->addSeparator();
    pmTrayIcon->addAction(actShowOptions);
    pmTrayIcon->addSeparator();
    pmTrayIcon->addAction(actQuit);
}

// Called from CreateShellStores once the sites are read: whatever HostOf gives for the home page
// is set between the fixed parts of the caption and of the tip.
void TfmLarkspur::UpdateWebActions()
{
    const QString host = AnsiToQString(HostOf(FMakerSites.HomePage));
    actVisitHomepage->setText(U8("访问 Sonavi ") + host + U8(" 网站(&V)"));
    actVisitHomepage->setToolTip(U8("访问Sonavi ") + host + U8(" 网站"));
    // The status tip copies the tool tip so the two stay the same.
    actVisitHomepage->setStatusTip(actVisitHomepage->toolTip());
}
