#include "shell/ShellInstances.h"

#include "shell/GlobalResource.h"

TShellInstances::TShellInstances() = default;

TShellInstances::~TShellInstances()
{
    QObject::disconnect(FGlobalResourceGone);
    FGlobalResource.reset();
}

void TShellInstances::CreateGlobalResource()
{
    if (fmGlobalResource)
        return;
    FGlobalResource.reset(TForm::Create<TfmGlobalResource>(nullptr));
    // Closed while quitting, the window frees itself; it is not ours to free then.
    FGlobalResourceGone =
        QObject::connect(FGlobalResource.get(), &QObject::destroyed, [this] { (void)FGlobalResource.release(); });
}
