#ifndef USERMANAGERFORM_H
#define USERMANAGERFORM_H

#include <QList>
#include <QModelIndex>
#include <QString>
#include <QWidget>

#include <memory>

#include "recordeditor.h"
#include "uiuser.h"

class CommunicationProtocolHandler;
class IdListModel;
class Ui_UserManagerForm;

// The "Users" tab: the accounts that may log in to the administered server.
// Each change goes to the server at once; the list is then read back.
//
// A reload while the user edits keeps the account in the editor, so "Save"
// changes that account rather than adding a second one.
class UserManagerForm : public QWidget
{
    Q_OBJECT

public:
    enum FormAccess
    {
        ENoFormAccess = 0,
        EFullFormAccess = 1
    };

    UserManagerForm(CommunicationProtocolHandler* aCommunicationProtocolHandler, QWidget* aParent);
    ~UserManagerForm() override;

    void SetFormAccess(FormAccess aFormAccess);

protected:
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;
    void changeEvent(QEvent* aEvent) override;

private slots:
    void activatedSlot(QModelIndex aIndex);
    void saveUserSlot();
    void newUserSlot();
    void deleteUserSlot();
    void userAddedSlot();
    void userRemovedSlot();
    void receiveUsersSlot(QList<UIUser> aUserList);

private:
    Ui_UserManagerForm* iUi;
    IdListModel* iModel;
    CommunicationProtocolHandler* iCommunicationProtocolHandler;
    QList<UIUser> iUsers;
    // Which account the editor holds, and the editor's fields and buttons.
    std::unique_ptr<RecordEditor> iEditor;
    // What the password field held when it took the focus (which empties
    // it); put back when the user leaves it empty.
    QString iPasswordBeforeFocus;
};

#endif // USERMANAGERFORM_H
