#pragma once
// The one owner of the single instances the entry makes beside the
// application object, and the one place the order of the program's end is
// written down. The named globals are only pointers: each object sets its
// own on creation and clears it on its end, and none is freed by hand.
//
// End, in this order:
//  1. This object (it is made after the application object and goes before
//     it): fmGlobalResource, whose destruction handler frees MainTray.
//  2. The application object: the forms it owns run their destruction
//     handlers, then go newest first: the catalog window, the song list
//     window (which ends dmTune there, and dmTune its play core, before
//     the window's tree goes), the main window, fmLarkspurGlobal and
//     fmUltraGlobalRes. Qt goes last.
// Main thread only.

#include <QMetaObject>

#include <memory>

class TfmGlobalResource;

class TShellInstances {
public:
    TShellInstances();
    TShellInstances(const TShellInstances&) = delete;
    TShellInstances& operator=(const TShellInstances&) = delete;
    ~TShellInstances();

    // Makes fmGlobalResource, unless one exists already (then it is left to
    // whoever made it).
    void CreateGlobalResource();
    // The window held here; none once it has freed itself (a close while
    // quitting) or was never made here.
    TfmGlobalResource* GlobalResource() const { return FGlobalResource.get(); }

private:
    std::unique_ptr<TfmGlobalResource> FGlobalResource;
    QMetaObject::Connection FGlobalResourceGone;
};
