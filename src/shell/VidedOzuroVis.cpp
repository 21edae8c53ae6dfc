// The song list window's visualisation: the 频谱 command, pnlVis and the
// plug-in list pmSwitchVis.
#include "shell/VidedOzuroWnd.h"

#include "shell/LarkspurGlobal.h"
#include "VidedOzuro/uTune.h"
#include "shell/VisPanel.h"
#include "platform/rtl/QtText.h"
#include "platform/skin/SkinControls.h"

#include <QMenu>

void TfmVidedOzuro::SetUpVisualization()
{
    TTuneVisHost& host = dmTune->Vis();
    // Found at creation, so the command is offered only when it can work.
    host.ScanVisPlugins();
    FVisView = new TVisView(pnlVis, host);
    SetVisColorsFromSkin(fmLarkspurGlobal ? fmLarkspurGlobal->sdFullSkin : nullptr);

    pmSwitchVis = new QMenu(this);
    pmSwitchVis->setObjectName("pmSwitchVis");
    const auto& names = host.PluginNames();
    for (int i = 0; i < static_cast<int>(names.size()); ++i) {
        QAction* item = pmSwitchVis->addAction(AnsiToQString(names[i]));
        // Only vis_avs is ever run; the others are shown for what is there.
        if (i == host.PluginIndex()) {
            item->setCheckable(true);
            connect(actShowVis, &QAction::toggled, item, &QAction::setChecked);
            connect(item, &QAction::triggered, this, [this] { actShowVisExecute(); });
        } else {
            item->setEnabled(false);
        }
    }
    const bool found = host.PluginIndex() >= 0;
    actShowVis->setEnabled(found);
    actShowVis->setVisible(found);
    btnShowVis->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(btnShowVis, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pmSwitchVis->popup(btnShowVis->mapToGlobal(at)); });
}

void TfmVidedOzuro::SetVisShown(bool shown)
{
    if (shown == FVisShown)
        return;
    FVisShown = shown;
    if (shown)
        dmTune->ShowVisualization();
    else
        dmTune->HideVisualization();
    actShowVis->setChecked(shown);
    // pnlVis sits in the right-hand panel, hidden while nothing is shown.
    pnlRightAD->setVisible(shown);
    pnlVis->setVisible(shown);
    if (FVisView)
        FVisView->SetRunning(shown && dmTune->VisAvsVisible());
}

uintptr_t TfmVidedOzuro::VisPanelId() const
{
    return reinterpret_cast<uintptr_t>(pnlVis);
}
