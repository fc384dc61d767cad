/*
 * Lists the administered server's shared folders and turns clicks on New and Delete into requests
 * to it. A click never edits the rows: the reply to an add or a remove asks for the whole list
 * again, and receiveSharesSlot() replaces the rows with what arrives. Adding takes one more step,
 * since the path comes from a dialog that is still open when newShareSlot() returns; both kinds of
 * dialog end in folderChosenSlot(). The id kept with each row is what ties a row to a share on the
 * server.
 */
#include "sharemanagerform.h"

#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QInputDialog>

#include "boundedtextdelegate.h"
#include "communicationprotocolhandler.h"
#include "idlistmodel.h"
#include "serverconnectionhandler.h"
#include "ui_sharemanagerform.h"

ShareManagerForm::ShareManagerForm(CommunicationProtocolHandler* aCommunicationProtocolHandler,
                                   QWidget* aParent)
    : QWidget(aParent), iUi(new Ui_ShareManagerForm),
      iCommunicationProtocolHandler(aCommunicationProtocolHandler), iModel(new IdListModel(this))
{
    iUi->setupUi(this);
    iUi->listView->setModel(iModel);
    iUi->listView->setItemDelegate(new BoundedTextDelegate(iUi->listView));

    connect(iCommunicationProtocolHandler, &CommunicationProtocolHandler::settingReceiveShares, this,
            &ShareManagerForm::receiveSharesSlot);
    connect(iCommunicationProtocolHandler, &CommunicationProtocolHandler::settingShareAdded, this,
            &ShareManagerForm::shareAddedSlot);
    connect(iCommunicationProtocolHandler, &CommunicationProtocolHandler::settingShareRemoved, this,
            &ShareManagerForm::shareRemovedSlot);
    connect(iUi->newButton, &QPushButton::clicked, this, &ShareManagerForm::newShareSlot);
    connect(iUi->deleteButton, &QPushButton::clicked, this, &ShareManagerForm::deleteShareSlot);

    // Asked for last, so that the reply finds its slot already connected.
    iCommunicationProtocolHandler->settingGetShares();
}

ShareManagerForm::~ShareManagerForm()
{
    delete iUi;
}

void ShareManagerForm::changeEvent(QEvent* aEvent)
{
    QWidget::changeEvent(aEvent);
    if (aEvent->type() == QEvent::LanguageChange)
        iUi->retranslateUi(this);
}

void ShareManagerForm::newShareSlot()
{
    QString const caption = tr("Select folder to share");
    // Both dialogs are answered in a slot: replies keep arriving meanwhile,
    // and no nested event loop runs inside this click.
    if (isOnBuiltInLink()) {
        auto* chooser = new QFileDialog(this, caption, QDir::homePath());
        chooser->setObjectName(QStringLiteral("folderChooser"));
        chooser->setFileMode(QFileDialog::Directory);
        chooser->setOption(QFileDialog::ShowDirsOnly);
        // open() returns at once, so the dialog has to outlive this method. It deletes itself when
        // closed, or goes with the form, its parent, if that is destroyed first.
        chooser->setAttribute(Qt::WA_DeleteOnClose);
        connect(chooser, &QFileDialog::fileSelected, this, &ShareManagerForm::folderChosenSlot);
        connect(chooser, &QDialog::rejected, this, [this] { folderChosenSlot(QString()); });
        chooser->open();
        return;
    }
    auto* pathDialog = new QInputDialog(this);
    pathDialog->setObjectName(QStringLiteral("serverPathDialog"));
    pathDialog->setWindowTitle(caption);
    pathDialog->setLabelText(tr("Folder path on the server:"));
    pathDialog->setInputMode(QInputDialog::TextInput);
    pathDialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(pathDialog, &QInputDialog::textValueSelected, this, &ShareManagerForm::folderChosenSlot);
    connect(pathDialog, &QDialog::rejected, this, [this] { folderChosenSlot(QString()); });
    pathDialog->open();
}

void ShareManagerForm::folderChosenSlot(const QString& aPath)
{
    qDebug() << "dir:" << aPath;
    // Also the case when the path dialog is accepted with no text typed.
    if (aPath.isEmpty())
        return;
    iCommunicationProtocolHandler->settingAddShare(aPath);
    // Leaves no current row, so Delete does nothing until a row is made current again.
    iUi->listView->setCurrentIndex(QModelIndex());
}

void ShareManagerForm::deleteShareSlot()
{
    QModelIndex const current = iUi->listView->currentIndex();
    if (!current.isValid())
        return;
    // The row stays in the list until the server's reply has led to a new one.
    iCommunicationProtocolHandler->settingRemoveShare(IdListModel::idAt(current));
}

void ShareManagerForm::receiveSharesSlot(QList<UIShare> aShareList)
{
    qDebug() << "ShareManagerForm::receiveSharesSlot";
    iShares = aShareList;
    QList<QPair<QString, int>> rows;
    // The path is only what the user sees; the id is what Delete sends. A share with path
    // /srv/music and id 7 shows the path, and removing it sends 7, so two rows with the same text
    // are still told apart.
    for (const UIShare& share : iShares)
        rows.append({share.iLocalPath, share.iId});
    iModel->setRows(rows);
}

void ShareManagerForm::shareAddedSlot()
{
    iCommunicationProtocolHandler->settingGetShares();
}

void ShareManagerForm::shareRemovedSlot()
{
    iCommunicationProtocolHandler->settingGetShares();
}

// Asked at each click on New, because the link can change while the tab is open. Without a
// connection handler the answer is false, and the path is typed.
bool ShareManagerForm::isOnBuiltInLink() const
{
    ServerConnectionHandler const* link = iCommunicationProtocolHandler->serverConnection();
    return link && link->isConnectedToLocalServer();
}
