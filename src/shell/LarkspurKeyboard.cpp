// The main window's keys: each one runs an action the window already has
// (the play buttons, the song list's toolbar), so the command guard and the
// paging rules hold whether a button, a key or the desktop asked. The menus
// show them in their shortcut column.
#include <QKeyEvent>
#include <QMenu>
#include <QWheelEvent>

#include "shell/ShellText.h"
#include "shell/VidedOzuroWnd.h"
#include "shell/fLarkspurMain.h"
#include "platform/tree/VirtualTree.h"
#include "platform/skin/SkinControls.h"

namespace {

// Enter on a row of the song tree plays it, as a double-click does.
class TRowEnterFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        auto* tree = static_cast<TVirtualStringTree*>(watched);
        if ((key != Qt::Key_Return && key != Qt::Key_Enter) || !tree->OnDblClick || !tree->FocusedNode())
            return false;
        tree->OnDblClick(tree);
        return true;
    }
};

// The wheel over the volume bar turns the volume a step per notch.
class TVolumeWheelFilter : public QObject {
public:
    TVolumeWheelFilter(QObject* parent, QAction* up, QAction* down) : QObject(parent), FUp(up), FDown(down) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::Wheel)
            return false;
        FDelta += static_cast<QWheelEvent*>(event)->angleDelta().y();
        // Fine-grained wheels and touchpads send parts of a notch.
        for (; FDelta >= 120; FDelta -= 120)
            FUp->trigger();
        for (; FDelta <= -120; FDelta += 120)
            FDown->trigger();
        return true;
    }

private:
    QAction* FUp;
    QAction* FDown;
    int FDelta = 0;
};

}  // namespace

void TfmLarkspur::ChangeVolumeBy(int step)
{
    tbVolume->SetValue(tbVolume->Value() + step);
}

void TfmLarkspur::BindKeyboard()
{
    if (actVolumeUp)
        return;  // once per window
    actVolumeUp = new QAction(U8("增大音量"), this);
    actVolumeUp->setObjectName("actVolumeUp");
    actVolumeDown = new QAction(U8("减小音量"), this);
    actVolumeDown->setObjectName("actVolumeDown");
    connect(actVolumeUp, &QAction::triggered, this, [this] { ChangeVolumeBy(VolumeKeyStep); });
    connect(actVolumeDown, &QAction::triggered, this, [this] { ChangeVolumeBy(-VolumeKeyStep); });
    tbVolume->installEventFilter(new TVolumeWheelFilter(tbVolume, actVolumeUp, actVolumeDown));

    // Only one of the two is visible at a time, and a hidden action's key is
    // off: Space toggles.
    actPlayNow->setShortcut(Qt::Key_Space);
    actPlayPause->setShortcut(Qt::Key_Space);
    actPlayPrev->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Left));
    actPlayNext->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Right));
    actVolumeUp->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Up));
    actVolumeDown->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Down));
    QList<QAction*> keyed{actPlayNow, actPlayPause, actPlayPrev, actPlayNext, actVolumeUp, actVolumeDown};

    QMenu* advanced = nullptr;
    for (QAction* title : spSkinMainMenu1->actions())
        if (title->menu() && title->menu()->actions().contains(actPlayNow))
            advanced = title->menu();
    if (advanced) {
        advanced->addAction(actPlayPrev);
        advanced->addAction(actPlayNext);
        advanced->addSeparator();
        advanced->addAction(actVolumeUp);
        advanced->addAction(actVolumeDown);
    }

    if (fmVidedOzuro) {
        fmVidedOzuro->actRefreshSongs->setShortcut(Qt::Key_F5);
        fmVidedOzuro->actGotoPrevPage->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageUp));
        fmVidedOzuro->actGotoNextPage->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageDown));
        keyed << fmVidedOzuro->actRefreshSongs << fmVidedOzuro->actGotoPrevPage << fmVidedOzuro->actGotoNextPage;
        if (advanced) {
            advanced->addSeparator();
            advanced->addAction(fmVidedOzuro->actRefreshSongs);
            advanced->addAction(fmVidedOzuro->actGotoPrevPage);
            advanced->addAction(fmVidedOzuro->actGotoNextPage);
        }
        fmVidedOzuro->treeSongs->installEventFilter(new TRowEnterFilter(fmVidedOzuro->treeSongs));
    }
    // Keys work wherever the focus is inside the main window.
    for (QAction* action : keyed) {
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
    }
}
