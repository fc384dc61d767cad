/*
 * Opens a settings dialog once the server properties have arrived, then reaches its pages and list
 * rows through child widgets found by object name. rows() and selectRow() take a page such as
 * tab() returns, which must not be null and must hold a "listView" with a model.
 */
#include "testsupport/settingsdialogprobe.h"

#include <QListView>
#include <QSignalSpy>
#include <QTabWidget>

#include "communicationprotocolhandler.h"
#include "settingsdialog.h"

namespace SettingsDialogProbe {

std::unique_ptr<SettingsDialog> open(CommunicationProtocolHandler* aHandler)
{
    // The spy must exist before the dialog, or an answer to what its constructor asks could be
    // missed.
    QSignalSpy properties(aHandler, &CommunicationProtocolHandler::settingServerPropertiesReceived);
    auto dialog = std::make_unique<SettingsDialog>(nullptr, aHandler);
    // The properties are asked for last, so their answer comes last.
    if (!properties.wait(10000))
        return nullptr;
    return dialog;
}

QWidget* tab(const SettingsDialog& aDialog, const QString& aTitle)
{
    auto* tabs = aDialog.findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    for (int i = 0; tabs && i < tabs->count(); ++i) {
        if (tabs->tabText(i) == aTitle)
            return tabs->widget(i);
    }
    return nullptr;
}

QStringList rows(QWidget* aTab)
{
    QStringList texts;
    QAbstractItemModel* model = aTab->findChild<QListView*>(QStringLiteral("listView"))->model();
    for (int row = 0; row < model->rowCount(); ++row)
        texts << model->index(row, 0).data().toString();
    return texts;
}

void selectRow(QWidget* aTab, int aRow)
{
    auto* list = aTab->findChild<QListView*>(QStringLiteral("listView"));
    list->setCurrentIndex(list->model()->index(aRow, 0));
}

} // namespace SettingsDialogProbe
