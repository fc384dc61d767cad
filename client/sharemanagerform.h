#ifndef SHAREMANAGERFORM_H
#define SHAREMANAGERFORM_H

#include <QList>
#include <QString>
#include <QWidget>

#include "uishare.h"

class CommunicationProtocolHandler;
class IdListModel;
class Ui_ShareManagerForm;

// The "Shares" tab: the folders the administered server publishes. A folder
// is added or removed as a whole; the list is then read back from the server.
//
// The server takes a new folder as a path on its own machine. On the
// built-in link that is this machine, so "New" offers the folder chooser; on
// a remote link the path is typed.
class ShareManagerForm : public QWidget
{
    Q_OBJECT

public:
    ShareManagerForm(CommunicationProtocolHandler* aCommunicationProtocolHandler, QWidget* aParent);
    ~ShareManagerForm() override;

protected:
    void changeEvent(QEvent* aEvent) override;

private slots:
    void newShareSlot();
    void deleteShareSlot();
    void receiveSharesSlot(QList<UIShare> aShareList);
    void shareAddedSlot();
    void shareRemovedSlot();
    // The chooser's or the path dialog's answer; empty when cancelled.
    void folderChosenSlot(const QString& aPath);

private:
    bool isOnBuiltInLink() const;

    Ui_ShareManagerForm* iUi;
    CommunicationProtocolHandler* iCommunicationProtocolHandler;
    IdListModel* iModel;
    QList<UIShare> iShares;
};

#endif // SHAREMANAGERFORM_H
