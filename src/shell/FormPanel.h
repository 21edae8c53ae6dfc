#pragma once
// A panel that hosts one form, docked: the form becomes its child and fills
// it. The form's owner still decides its lifetime. Main thread only.

#include <QPointer>
#include <QWidget>

class TFormPanel : public QWidget {
public:
    explicit TFormPanel(QWidget* parent = nullptr);

    // Undocks the form held before, if another.
    void DockForm(QWidget* form);
    // Gives the form back as a hidden top-level window.
    void UndockForm();
    QWidget* DockedForm() const { return FForm; }

private:
    QPointer<QWidget> FForm;
};
