/*
 * Lists the server's accounts and edits one at a time. Nothing is changed locally: saving and
 * deleting send a request, the server's answer triggers a new request for the list, and
 * receiveUsersSlot fills the model from what arrives. The RecordEditor keeps track of the account
 * being edited across such reloads, while iUsers holds the last list received, in which a selected
 * id is looked up.
 */
#include "usermanagerform.h"

#include <QDebug>
#include <QEvent>
#include <QItemSelectionModel>

#include "boundedtextdelegate.h"
#include "communicationprotocolhandler.h"
#include "idlistmodel.h"
#include "ui_usermanagerform.h"

UserManagerForm::UserManagerForm(CommunicationProtocolHandler* aCommunicationProtocolHandler,
                                 QWidget* aParent)
    : QWidget(aParent), iUi(new Ui_UserManagerForm), iModel(new IdListModel(this)),
      iCommunicationProtocolHandler(aCommunicationProtocolHandler)
{
    iUi->setupUi(this);
    iUi->passwordEdit->installEventFilter(this);
    iUi->listView->setModel(iModel);
    iUi->listView->setItemDelegate(new BoundedTextDelegate(iUi->listView));
    // Comes after setupUi() and setModel(), since the editor is handed the finished widgets and
    // the model.
    iEditor = std::make_unique<RecordEditor>(
        iUi->listView, iModel, QList<QLineEdit*>{iUi->usernameEdit, iUi->passwordEdit},
        iUi->passwordEdit, iUi->saveButton, iUi->deleteButton);

    connect(iCommunicationProtocolHandler, &CommunicationProtocolHandler::settingReceiveUsers, this,
            &UserManagerForm::receiveUsersSlot);
    connect(iCommunicationProtocolHandler, &CommunicationProtocolHandler::settingUserAdded, this,
            &UserManagerForm::userAddedSlot);
    connect(iCommunicationProtocolHandler, &CommunicationProtocolHandler::settingUserRemoved, this,
            &UserManagerForm::userRemovedSlot);
    // setModel() gives the view a new selection model, so connecting before it would watch the
    // wrong object.
    connect(iUi->listView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &UserManagerForm::activatedSlot);
    connect(iUi->saveButton, &QPushButton::clicked, this, &UserManagerForm::saveUserSlot);
    connect(iUi->newButton, &QPushButton::clicked, this, &UserManagerForm::newUserSlot);
    connect(iUi->deleteButton, &QPushButton::clicked, this, &UserManagerForm::deleteUserSlot);

    // Asked for only once the signals are connected, so the answer cannot be missed.
    iCommunicationProtocolHandler->settingGetUsers();
    iUi->saveButton->hide();
    iUi->deleteButton->hide();
}

UserManagerForm::~UserManagerForm()
{
    // Frees only the struct of pointers. The widgets are children of the form and are deleted by
    // QWidget's destructor, after iEditor is gone.
    delete iUi;
}

void UserManagerForm::SetFormAccess(FormAccess aFormAccess)
{
    iEditor->setAccess(aFormAccess == EFullFormAccess);
}

bool UserManagerForm::eventFilter(QObject* aWatched, QEvent* aEvent)
{
    if (aWatched == iUi->passwordEdit) {
        if (aEvent->type() == QEvent::FocusIn) {
            // Saved before clear(), or there would be nothing to put back. With "abc" in the
            // field, focus empties it; leaving it empty restores "abc", while typing "x" keeps
            // "x".
            iPasswordBeforeFocus = iUi->passwordEdit->text();
            iUi->passwordEdit->clear();
        } else if (aEvent->type() == QEvent::FocusOut && iUi->passwordEdit->text().isEmpty()) {
            // Exactly what the focus took away comes back, whatever was typed
            // and deleted meanwhile.
            iUi->passwordEdit->setText(iPasswordBeforeFocus);
        }
    }
    // The event is passed on, so the field still handles its own focus changes.
    return QWidget::eventFilter(aWatched, aEvent);
}

void UserManagerForm::changeEvent(QEvent* aEvent)
{
    QWidget::changeEvent(aEvent);
    if (aEvent->type() == QEvent::LanguageChange)
        iUi->retranslateUi(this);
}

void UserManagerForm::activatedSlot(QModelIndex)
{
    int const id = iEditor->currentId();
    // An account already in the editor is not loaded again, which would overwrite a name the user
    // is typing.
    if (id < 0 || iEditor->isEditing(id))
        return;
    for (const UIUser& user : iUsers) {
        if (user.iId != id)
            continue;
        iUi->usernameEdit->setText(user.iUsername);
        iEditor->beginEdit(id);
        return;
    }
}

void UserManagerForm::saveUserSlot()
{
    // Name, password and id are all read before close() ends the edit.
    iCommunicationProtocolHandler->settingAddUser(iUi->usernameEdit->text(),
                                                  iUi->passwordEdit->text(), iEditor->editedId());
    iEditor->close();
    iUi->newButton->setEnabled(true);
}

void UserManagerForm::newUserSlot()
{
    iUi->usernameEdit->setText(QStringLiteral("<name>"));
    iEditor->beginNew();
    iUi->newButton->setEnabled(false);
}

void UserManagerForm::deleteUserSlot()
{
    // Deletes the account that is current in the list; a negative id means there is none.
    int const id = iEditor->currentId();
    if (id < 0)
        return;
    iCommunicationProtocolHandler->settingRemoveUser(id);
    iEditor->close();
}

void UserManagerForm::userAddedSlot()
{
    iCommunicationProtocolHandler->settingGetUsers();
}

void UserManagerForm::userRemovedSlot()
{
    // The list read back shows whether the server removed the account.
    iCommunicationProtocolHandler->settingGetUsers();
}

void UserManagerForm::receiveUsersSlot(QList<UIUser> aUserList)
{
    // Stored before the model changes: new rows can move the current one, and activatedSlot then
    // searches iUsers.
    iUsers = aUserList;
    QList<QPair<QString, int>> rows;
    for (const UIUser& user : iUsers)
        rows.append({user.iUsername, user.iId});
    iModel->setRows(rows);

    // Told last, when the model already holds the new rows.
    iEditor->listReloaded();
}
