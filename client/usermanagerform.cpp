#include "usermanagerform.h"

#include <QDebug>
#include <QEvent>
#include <QItemSelectionModel>

#include "communicationprotocolhandler.h"
#include "idlistmodel.h"
#include "ui_usermanagerform.h"

namespace {
const char* const KPasswordUnchanged = QT_TRANSLATE_NOOP("UserManagerForm", "(unchanged)");
}

UserManagerForm::UserManagerForm(CommunicationProtocolHandler* aCommunicationProtocolHandler,
                                 QWidget* aParent)
    : QWidget(aParent), iUi(new Ui_UserManagerForm), iModel(new IdListModel(this)),
      iCommunicationProtocolHandler(aCommunicationProtocolHandler), iEditedId(-1)
{
    iUi->setupUi(this);
    iUi->passwordEdit->installEventFilter(this);
    iUi->listView->setModel(iModel);

    connect(iCommunicationProtocolHandler, &CommunicationProtocolHandler::settingReceiveUsers, this,
            &UserManagerForm::receiveUsersSlot);
    connect(iCommunicationProtocolHandler, &CommunicationProtocolHandler::settingUserAdded, this,
            &UserManagerForm::userAddedSlot);
    connect(iCommunicationProtocolHandler, &CommunicationProtocolHandler::settingUserRemoved, this,
            &UserManagerForm::userRemovedSlot);
    connect(iUi->listView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &UserManagerForm::activatedSlot);
    connect(iUi->saveButton, &QPushButton::clicked, this, &UserManagerForm::saveUserSlot);
    connect(iUi->newButton, &QPushButton::clicked, this, &UserManagerForm::newUserSlot);
    connect(iUi->deleteButton, &QPushButton::clicked, this, &UserManagerForm::deleteUserSlot);

    iCommunicationProtocolHandler->settingGetUsers();
    iUi->saveButton->hide();
    iUi->deleteButton->hide();
}

UserManagerForm::~UserManagerForm()
{
    delete iUi;
}

void UserManagerForm::SetFormAccess(FormAccess aFormAccess)
{
    bool const enabled = aFormAccess == EFullFormAccess;
    for (QLineEdit* edit : {iUi->usernameEdit, iUi->passwordEdit}) {
        if (!enabled)
            edit->clear();
        edit->setEnabled(enabled);
    }
    iUi->saveButton->setVisible(enabled);
    iUi->deleteButton->setVisible(enabled);
}

bool UserManagerForm::eventFilter(QObject* aWatched, QEvent* aEvent)
{
    if (aWatched == iUi->passwordEdit) {
        if (aEvent->type() == QEvent::FocusIn) {
            iPasswordBeforeFocus = iUi->passwordEdit->text();
            iUi->passwordEdit->clear();
        } else if (aEvent->type() == QEvent::FocusOut && iUi->passwordEdit->text().isEmpty()) {
            // Exactly what the focus took away comes back, whatever was typed
            // and deleted meanwhile.
            iUi->passwordEdit->setText(iPasswordBeforeFocus);
        }
    }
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
    QModelIndex const current = iUi->listView->currentIndex();
    if (!current.isValid())
        return;
    int const id = IdListModel::idAt(current);
    // A reload selected the account being edited again: keep the editor.
    if (id == iEditedId && iUi->usernameEdit->isEnabled())
        return;
    for (const UIUser& user : iUsers) {
        if (user.iId != id)
            continue;
        iEditedId = id;
        iUi->usernameEdit->setText(user.iUsername);
        // The server sends no password; an empty field keeps the stored one.
        iUi->passwordEdit->clear();
        iUi->passwordEdit->setPlaceholderText(tr(KPasswordUnchanged));
        SetFormAccess(EFullFormAccess);
        return;
    }
}

void UserManagerForm::saveUserSlot()
{
    iCommunicationProtocolHandler->settingAddUser(iUi->usernameEdit->text(),
                                                  iUi->passwordEdit->text(), iEditedId);
    closeEditor();
    iUi->newButton->setEnabled(true);
}

void UserManagerForm::newUserSlot()
{
    iEditedId = -1;
    iUi->usernameEdit->setText(QStringLiteral("<name>"));
    // A new account has no stored password to keep.
    iUi->passwordEdit->clear();
    iUi->passwordEdit->setPlaceholderText(QString());
    SetFormAccess(EFullFormAccess);
    iUi->listView->setCurrentIndex(QModelIndex());
    iUi->newButton->setEnabled(false);
}

void UserManagerForm::deleteUserSlot()
{
    QModelIndex const current = iUi->listView->currentIndex();
    if (!current.isValid())
        return;
    iCommunicationProtocolHandler->settingRemoveUser(IdListModel::idAt(current));
    closeEditor();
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
    iUsers = aUserList;
    QList<QPair<QString, int>> rows;
    for (const UIUser& user : iUsers)
        rows.append({user.iUsername, user.iId});
    iModel->setRows(rows);

    // The row being edited is current again, and the editor keeps what the
    // user typed (activatedSlot leaves the row being edited alone). A row
    // that is gone leaves nothing to save to.
    if (iEditedId >= 0 && !iModel->selectId(iUi->listView, iEditedId))
        closeEditor();
}

void UserManagerForm::closeEditor()
{
    iEditedId = -1;
    SetFormAccess(ENoFormAccess);
    iUi->listView->setCurrentIndex(QModelIndex());
}
