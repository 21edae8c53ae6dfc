/*
 * Docks the form into a vertical layout with no margins or spacing, so the form fills the panel.
 */
#include "shell/FormPanel.h"

#include <QVBoxLayout>

TFormPanel::TFormPanel(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void TFormPanel::DockForm(QWidget* form)
{
    // Docking the same form again changes nothing.
    if (FForm == form)
        return;
    UndockForm();
    FForm = form;
    if (!form)
        return;
    form->setParent(this, Qt::Widget);
    layout()->addWidget(form);
}

void TFormPanel::UndockForm()
{
    if (!FForm)
        return;
    layout()->removeWidget(FForm);
    FForm->hide();
    // The form becomes a top-level window again, hidden and not deleted.
    FForm->setParent(nullptr, Qt::Window);
    FForm = nullptr;
}
