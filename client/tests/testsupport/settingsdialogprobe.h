#ifndef SETTINGSDIALOGPROBE_H
#define SETTINGSDIALOGPROBE_H

#include <QString>
#include <QStringList>

#include <memory>

class CommunicationProtocolHandler;
class QWidget;
class SettingsDialog;

// Reaching into a SettingsDialog as a user would: by tab title and by the
// forms' object names.
namespace SettingsDialogProbe {
// Makes the dialog on the handler and waits (bounded) until its last tab
// has had its first answer; null when none came.
std::unique_ptr<SettingsDialog> open(CommunicationProtocolHandler* aHandler);
// The tab page titled aTitle; null when there is none.
QWidget* tab(const SettingsDialog& aDialog, const QString& aTitle);
// The texts of the tab's "listView" rows, in order.
QStringList rows(QWidget* aTab);
// Makes row aRow of the tab's "listView" current, as a click would.
void selectRow(QWidget* aTab, int aRow);
} // namespace SettingsDialogProbe

#endif // SETTINGSDIALOGPROBE_H
