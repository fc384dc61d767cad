#include "downloadmanagerform.h"
#include "ui_downloadmanagerform.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QStandardItemModel>

#include <limits>

#include "boundedtextdelegate.h"
#include "columnfit.h"
#include "communicationprotocolhandler.h"
#include "downloadrows.h"
#include "downloadtexts.h"
#include "serverconnectionhandler.h"
#include "uiutils.h"

namespace {

// The largest size the remaining-time text takes.
const quint64 KMaxSize = quint64(std::numeric_limits<qint64>::max());

// Whether aPath names aFolder itself or something below it; both absolute and clean.
bool IsWithin(const QString& aFolder, const QString& aPath)
{
    // The folder itself lacks the trailing slash of the prefix below, so it is compared
    // separately.
    if (aPath == aFolder)
        return true;
    // The slash keeps siblings out: with the folder /data/dl, /data/dl2/x does not start with
    // /data/dl/. The root already ends in a slash, and a second one would match no clean path.
    const QString prefix = aFolder.endsWith(QLatin1Char('/')) ? aFolder : aFolder + QLatin1Char('/');
    return aPath.startsWith(prefix);
}

} // namespace

DownloadManagerForm::DownloadManagerForm(QWidget* aParent)
    : QWidget(aParent),
      iUi(new Ui_DownloadManagerForm),
      iModel(new QStandardItemModel(0, KColumnCount))
{
    iUi->setupUi(this);

    const QStringList headers = {QStringLiteral("Local path"), QStringLiteral("Size"),
                                 QStringLiteral("DL size"), QStringLiteral("Speed"),
                                 QStringLiteral("Remote path"), QStringLiteral("Progress"),
                                 QStringLiteral("Status"), QStringLiteral("ETA")};
    for (int column = 0; column < KColumnCount; ++column)
        iModel->setHeaderData(column, Qt::Horizontal, headers.at(column));
    iUi->treeView->setModel(iModel);
    iUi->treeView->setItemDelegate(new BoundedTextDelegate(iUi->treeView));
    iUi->treeView->header()->setSectionsMovable(false);
    iUi->treeView->setRootIsDecorated(false);
    iColumnFit = new ColumnFit(*iUi->treeView, {ELocalPathColumn, ERemotePathColumn});

    iContextMenu = new QMenu(this);
    iCancelAction = new QAction(QStringLiteral("Cancel"), this);
    iCancelAndDeleteAction = new QAction(QStringLiteral("Cancel and delete files"), this);
    iPauseAction = new QAction(QStringLiteral("Pause"), this);
    iResumeAction = new QAction(QStringLiteral("Resume"), this);
    iOpenAction = new QAction(QStringLiteral("Open"), this);
    iContextMenu->addAction(iCancelAction);
    iContextMenu->addAction(iCancelAndDeleteAction);
    iContextMenu->addAction(iPauseAction);
    iContextMenu->addAction(iResumeAction);
    iContextMenu->addAction(iOpenAction);

    connect(iContextMenu, &QMenu::triggered, this, &DownloadManagerForm::ContextMenuTriggered);
    connect(iUi->treeView, &QTreeView::pressed, this, &DownloadManagerForm::clickedSlot);
}

DownloadManagerForm::~DownloadManagerForm()
{
    qDebug() << "DownloadManagerForm::~DownloadManagerForm()";
    // The question goes with the form and answers nothing on its way out.
    dropConfirmation();
    delete iUi;
    // The model was created without a parent and setModel() does not take ownership, so the form
    // has to free it.
    delete iModel;
    delete iContextMenu;
}

void DownloadManagerForm::setActiveCommunicationHandler(CommunicationProtocolHandler* aHandler)
{
    // The main window binds the same handler again on each connect. Without this, every further
    // binding would make each slot run once more per signal.
    if (iCommunicationProtocolHandler)
        disconnect(iCommunicationProtocolHandler, nullptr, this, nullptr);
    iCommunicationProtocolHandler = aHandler;
    // Before the null test, so that binding no handler also leaves an empty list.
    clear();
    if (!aHandler)
        return;
    connect(aHandler, &CommunicationProtocolHandler::downloads, this,
            &DownloadManagerForm::slotGetDownloadsComplete);
    connect(aHandler, &CommunicationProtocolHandler::settingServerPropertiesReceived, this,
            &DownloadManagerForm::slotServerPropertiesReceived);
    connect(aHandler, &CommunicationProtocolHandler::connected, this, &DownloadManagerForm::requestDownloads);
    connect(aHandler, &CommunicationProtocolHandler::connected, this,
            &DownloadManagerForm::requestDownloadFolder);
    connect(aHandler, &CommunicationProtocolHandler::disconnected, this, &DownloadManagerForm::clear);
    // A link that is already up may have sent its connected signal before this binding, so the
    // data is asked for directly.
    if (aHandler->isConnected()) {
        requestDownloads();
        requestDownloadFolder();
    }
}

QStringList DownloadManagerForm::cellTexts(const UIDownload& aDownload)
{
    QStringList texts;
    texts.reserve(KColumnCount);
    // A total of 0 with bytes on disk is not known yet, not empty.
    const bool totalKnown = aDownload.iTotalSize > 0 || aDownload.iDownloadedSize == 0;
    texts << aDownload.iLocalPath
          << (totalKnown ? UIUtils::CreateSizeText(aDownload.iTotalSize) : QString())
          << UIUtils::CreateSizeText(aDownload.iDownloadedSize) << DownloadSpeedText(aDownload.iSpeed)
          << aDownload.iRemotePath << DownloadProgressText(aDownload.iDownloadedSize, aDownload.iTotalSize)
          << DownloadStatus(aDownload.iStatus)
          << calculateETA(qint64(qMin(aDownload.iTotalSize, KMaxSize)),
                          qint64(qMin(aDownload.iDownloadedSize, KMaxSize)),
                          quint64(qMax(aDownload.iSpeed, 0)));
    return texts;
}

QUrl DownloadManagerForm::openableUrl(const QString& aLocalPath, const QString& aDownloadFolder)
{
    // QDir reads an empty path as the current directory, so a folder not yet reported would
    // otherwise stand for the working directory.
    if (aLocalPath.isEmpty() || aDownloadFolder.isEmpty())
        return QUrl();
    // Cleaning resolves ".." before the comparison: /data/dl/../x becomes /data/x and fails the
    // test for /data/dl.
    const QString folder = QDir::cleanPath(QDir(aDownloadFolder).absolutePath());
    const QString path = QDir::cleanPath(QDir(aLocalPath).absolutePath());
    if (!IsWithin(folder, path))
        return QUrl();
    // A link below the folder must not lead the desktop outside it.
    const QFileInfo pathInfo(path);
    // Links can be resolved only for something that exists; canonicalFilePath() is empty for a
    // missing path.
    if (pathInfo.exists()) {
        // The folder is resolved as well. If it is itself reached through a link, a resolved path
        // would not match its unresolved name and every file in it would be refused.
        const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
        if (canonicalFolder.isEmpty() || !IsWithin(canonicalFolder, pathInfo.canonicalFilePath()))
            return QUrl();
    }
    return QUrl::fromLocalFile(path);
}

void DownloadManagerForm::changeEvent(QEvent* aEvent)
{
    QWidget::changeEvent(aEvent);
    if (aEvent->type() == QEvent::LanguageChange)
        setWindowTitle(QCoreApplication::translate("DownloadManagerForm", "Form"));
}

void DownloadManagerForm::clickedSlot(const QModelIndex& aIndex)
{
    Q_UNUSED(aIndex);
    // The pressed signal does not say which button it was, so the current button state is asked
    // for.
    if (!(QApplication::mouseButtons() & Qt::RightButton))
        return;
    updateActions();
    // Returns at once, unlike exec(); the choice arrives later in ContextMenuTriggered().
    iContextMenu->popup(QCursor::pos());
}

void DownloadManagerForm::ContextMenuTriggered(QAction* aAction)
{
    if (aAction == iOpenAction) {
        // Worked out afresh, because a new list or a lost link may have changed the rows or the
        // folder while the menu was open.
        for (const QUrl& url : selectedOpenableUrls()) {
            qDebug() << "Opening:" << url.toString();
            QDesktopServices::openUrl(url);
        }
        return;
    }
    if (!iCommunicationProtocolHandler)
        return;
    const QList<int> ids = selectedIds();
    // Handled apart from the loop below, since nothing may be sent until the question is answered.
    if (aAction == iCancelAndDeleteAction) {
        if (!ids.isEmpty())
            confirmCancelAndDelete(ids);
        return;
    }
    for (int id : ids) {
        // The false leaves the files in place; true is passed only after the confirmation in
        // confirmCancelAndDelete().
        if (aAction == iCancelAction)
            iCommunicationProtocolHandler->cancelDownload(id, false);
        else if (aAction == iPauseAction)
            iCommunicationProtocolHandler->pauseDownload(id);
        else if (aAction == iResumeAction)
            iCommunicationProtocolHandler->resumeDownload(id);
    }
}

void DownloadManagerForm::clear()
{
    // The ids and the folder belong to the server of the link that ended; an
    // answer given now must not delete files of the next server's downloads.
    dropConfirmation();
    // With no folder, openableUrl() refuses every path until the next server properties arrive.
    iDownloadFolder.clear();
    // QStandardItemModel::clear() would drop the column headers along with the rows.
    iModel->removeRows(0, iModel->rowCount());
}

void DownloadManagerForm::slotGetDownloadsComplete(const QList<UIDownload>& aDownloadList)
{
    QList<DownloadRows::Row> rows;
    rows.reserve(aDownloadList.size());
    for (const UIDownload& download : aDownloadList)
        rows.append({download.iId, cellTexts(download)});
    // A refresh comes with every change: the user's place in the list stays.
    QScrollBar* horizontal = iUi->treeView->horizontalScrollBar();
    QScrollBar* vertical = iUi->treeView->verticalScrollBar();
    const int left = horizontal->value();
    const int top = vertical->value();
    DownloadRows::Merge(*iModel, rows);
    // The paths give up width so that every other column shows.
    iColumnFit->fit();
    horizontal->setValue(left);
    vertical->setValue(top);
}

void DownloadManagerForm::requestDownloads()
{
    if (iCommunicationProtocolHandler)
        iCommunicationProtocolHandler->getDownloads();
}

// isOnBuiltInLink() is false without a handler, so the call below needs no null test of its own.
void DownloadManagerForm::requestDownloadFolder()
{
    // Only the built-in server's files can be opened here, so only its folder is asked for.
    if (isOnBuiltInLink())
        iCommunicationProtocolHandler->settingGetServerProperties();
}

void DownloadManagerForm::slotServerPropertiesReceived(const UIServerProperties& aServerProperties)
{
    // Any answer counts, also one asked for by the settings dialog after it changed the folder.
    iDownloadFolder = aServerProperties.iDownloadPath;
}

QList<int> DownloadManagerForm::selectedIds() const
{
    QList<int> ids;
    // Gives one index per selected row, in the first column, the cell that carries the id.
    const QModelIndexList rows = iUi->treeView->selectionModel()->selectedRows(0);
    for (const QModelIndex& index : rows) {
        if (index.row() < 0)
            continue;
        ids.append(index.data(DownloadRows::KIdRole).toInt());
    }
    return ids;
}

// Serves both updateActions() and the Open action, so the menu entry shows under the same rule
// that opening follows. Paths that fail the folder test are logged and left out, and the rest of
// the selection still opens.
QList<QUrl> DownloadManagerForm::selectedOpenableUrls() const
{
    QList<QUrl> urls;
    if (!isOnBuiltInLink())
        return urls;
    const QModelIndexList rows = iUi->treeView->selectionModel()->selectedRows(0);
    for (const QModelIndex& index : rows) {
        if (index.row() < 0)
            continue;
        const QString localPath = index.data().toString();
        const QUrl url = openableUrl(localPath, iDownloadFolder);
        if (url.isEmpty())
            qDebug() << "DownloadManagerForm - not opening" << localPath << "outside the download folder"
                     << iDownloadFolder;
        else
            urls.append(url);
    }
    return urls;
}

bool DownloadManagerForm::isOnBuiltInLink() const
{
    if (!iCommunicationProtocolHandler)
        return false;
    const ServerConnectionHandler* link = iCommunicationProtocolHandler->serverConnection();
    return link && link->isConnectedToLocalServer();
}

void DownloadManagerForm::updateActions()
{
    // The local path names a place on the server's machine: it is only ours to
    // open when the server is the built-in one.
    iOpenAction->setVisible(!selectedOpenableUrls().isEmpty());
}

void DownloadManagerForm::confirmCancelAndDelete(const QList<int>& aIds)
{
    // At most one question is open; a new one replaces an unanswered one without acting on it.
    dropConfirmation();
    auto* box = new QMessageBox(QMessageBox::Question, tr("Cancel and delete files"),
                                tr("Cancel the selected downloads and delete their files?"),
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName(QStringLiteral("cancelAndDeleteConfirmation"));
    box->setDefaultButton(QMessageBox::No);
    // The box frees itself once closed, and the QPointer in iConfirmation then turns null.
    box->setAttribute(Qt::WA_DeleteOnClose);
    iConfirmation = box;
    CommunicationProtocolHandler* handler = iCommunicationProtocolHandler;
    // The ids are copied when the question is asked, so a selection changed meanwhile does not
    // alter what Yes deletes. An answer that comes after another handler was bound is ignored.
    connect(box, &QMessageBox::finished, this, [this, handler, aIds](int aResult) {
        if (aResult != QMessageBox::Yes || handler != iCommunicationProtocolHandler || !handler)
            return;
        for (int id : aIds)
            handler->cancelDownload(id, true);
    });
    box->open();
}

void DownloadManagerForm::dropConfirmation()
{
    if (!iConfirmation)
        return;
    QMessageBox* box = iConfirmation;
    iConfirmation = nullptr;
    // Disconnected first, so closing the box answers nothing.
    box->disconnect(this);
    // Also frees the box, through WA_DeleteOnClose.
    box->close();
}
