#include "browseform.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDebug>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QScreen>
#include <QStandardItemModel>

#include "boundedtextdelegate.h"
#include "columnfit.h"
#include "communicationprotocolhandler.h"
#include "contextpluginmanager.h"
#include "corvantelixcontextplugin.h"
#include "fileitem.h"
#include "ui_browseform.h"
#include "uiutils.h"

// The icons live in a resource of the client's static library, which the
// linker would otherwise leave out. Q_INIT_RESOURCE must not stand in a namespace.
static void initIconResource()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(browseicons);
        return true;
    }();
    Q_UNUSED(done);
}

namespace {

const QString KRoot = QStringLiteral("/");

// A menu label shows "&" as itself instead of marking a shortcut.
QString menuText(QString aText)
{
    return aText.replace(QLatin1Char('&'), QLatin1String("&&"));
}

} // namespace

BrowseForm::BrowseForm(QWidget* aParent) : BrowseForm(QString(), aParent)
{
}

BrowseForm::BrowseForm(const QString& aPluginDirectory, QWidget* aParent)
    : QWidget(aParent),
      iUi(new Ui_BrowseForm),
      iModel(nullptr),
      iContextMenu(nullptr),
      iDownloadAction(nullptr),
      iContextPluginManager(nullptr)
{
    initIconResource();
    iComputerIcon = QIcon(QStringLiteral(":/graphics/computer.png"));
    iFolderIcon = QIcon(QStringLiteral(":/graphics/Folder Closed.png"));
    iDocumentIcon = QIcon(QStringLiteral(":/graphics/Document.png"));

    iUi->setupUi(this);
    iDownloadAction = new QAction(tr("Download"), this);
    iContextMenu = new QMenu(this);
    connect(iContextMenu, &QMenu::triggered, this, &BrowseForm::ContextMenuTriggered);

    iModel = new QStandardItemModel(0, EColumnCount);
    iModel->setHorizontalHeaderLabels({tr("Name"), tr("Size"), tr("Date")});
    iUi->treeView->setModel(iModel);
    iUi->treeView->setItemDelegate(new BoundedTextDelegate(iUi->treeView));
    iUi->treeView->header()->setSectionsMovable(false);
    iUi->treeView->setRootIsDecorated(false);
    iColumnFit = new ColumnFit(*iUi->treeView, {ENameColumn});
    connect(iUi->treeView, &QTreeView::doubleClicked, this, &BrowseForm::doubleClickedSlot);
    connect(iUi->treeView, &QTreeView::pressed, this, &BrowseForm::clickedSlot);
    iUi->treeView->installEventFilter(this);

    iContextPluginManager = aPluginDirectory.isNull()
                                ? new ContextPluginManager(this)
                                : new ContextPluginManager(aPluginDirectory, this);
}

BrowseForm::~BrowseForm()
{
    delete iUi;
    delete iModel;
}

QString BrowseForm::path() const
{
    return iPath;
}

// Gives every path a slash at both ends, so that names can be appended directly: "docs" becomes
// "/docs/", and an empty path becomes "/".
QString BrowseForm::normalisedPath(QString aPath)
{
    if (!aPath.startsWith(KRoot))
        aPath.prepend(KRoot);
    if (!aPath.endsWith(KRoot))
        aPath.append(KRoot);
    return aPath;
}

// Expects a normalised path. "/a/b/" splits into four sections, the first and last empty; keeping
// those up to the third from the end gives "/a/". The root has only two, so the result is empty,
// which setPath() turns into "/" again.
QString BrowseForm::parentPath(const QString& aPath)
{
    return aPath.section(KRoot, 0, -3, QString::SectionIncludeTrailingSep);
}

void BrowseForm::setPath(QString aPath)
{
    iRequestedPath = normalisedPath(aPath);
    if (iCommunicationProtocolHandler)
        iCommunicationProtocolHandler->getDir(iRequestedPath);
}

void BrowseForm::setActiveCommunicationHandler(CommunicationProtocolHandler* aHandler)
{
    if (iCommunicationProtocolHandler)
        disconnect(iCommunicationProtocolHandler, nullptr, this, nullptr);
    iCommunicationProtocolHandler = aHandler;
    clear();
    if (!aHandler)
        return;
    connect(aHandler, &CommunicationProtocolHandler::dir, this, &BrowseForm::slotDirComplete);
    connect(aHandler, &CommunicationProtocolHandler::onlineSites, this, &BrowseForm::slotOnlineSitesChanged);
    connect(aHandler, &CommunicationProtocolHandler::connected, this, &BrowseForm::browseRoot);
    connect(aHandler, &CommunicationProtocolHandler::disconnected, this, &BrowseForm::clear);
    // A handler may have sent connected() before this form listened to it, so its root is
    // requested here.
    if (aHandler->isConnected())
        browseRoot();
}

void BrowseForm::upOneLevel()
{
    setPath(parentPath(iPath));
}

void BrowseForm::browseRoot()
{
    setPath(KRoot);
}

void BrowseForm::clear()
{
    iModel->removeRows(0, iModel->rowCount());
}

void BrowseForm::slotDirComplete(const QString& aPath, const QList<UIDir>& aDirList)
{
    // Replies come in the order asked; one for a path left since is not shown.
    if (aPath != iRequestedPath) {
        qDebug() << "BrowseForm: listing of" << aPath << "dropped, waiting for" << iRequestedPath;
        return;
    }
    // The model stays on the view (its selection model with it); the view is
    // redrawn once, when the rows are all in.
    iUi->treeView->setUpdatesEnabled(false);
    clear();
    const bool atRoot = iRequestedPath == KRoot;
    for (const UIDir& entry : aDirList)
        appendRow(entry, atRoot);
    iUi->treeView->setUpdatesEnabled(true);
    iColumnFit->fit();

    iPath = iRequestedPath;
    emit pathChanged(iPath);
}

// At the root every entry gets the computer icon, but the item type still follows iType, and that
// type decides whether a double click opens it.
void BrowseForm::appendRow(const UIDir& aEntry, bool aAtRoot)
{
    const bool isFolder = aEntry.iType == 1;
    const QIcon& icon = aAtRoot ? iComputerIcon : (isFolder ? iFolderIcon : iDocumentIcon);
    QList<QStandardItem*> row;
    row << new FileItem(icon, aEntry.iPath, isFolder ? FileItem::EDirectoryItem : FileItem::EFileItem);
    row << new QStandardItem(isFolder ? QString() : UIUtils::CreateSizeText(aEntry.iFileSize));
    row << new QStandardItem(aEntry.iDate);
    // The model takes ownership of the items and deletes them in clear().
    iModel->appendRow(row);
}

// getDir() is called directly because setPath() would overwrite iRequestedPath: if "/a/" has been
// asked for meanwhile, the reply for "/" is dropped.
void BrowseForm::slotOnlineSitesChanged()
{
    // Refreshes the site list shown; what was requested last stays as it is.
    if (iPath == KRoot && iCommunicationProtocolHandler)
        iCommunicationProtocolHandler->getDir(KRoot);
}

// The click may fall on any column, so the row's name item is looked up; an invalid index or a
// file does nothing.
void BrowseForm::doubleClickedSlot(QModelIndex aIndex)
{
    const QStandardItem* item = aIndex.isValid() ? iModel->item(aIndex.row(), ENameColumn) : nullptr;
    if (!item || item->type() != FileItem::EDirectoryItem)
        return;
    setPath(iPath + item->text() + KRoot);
}

void BrowseForm::clickedSlot(QModelIndex aIndex)
{
    Q_UNUSED(aIndex);
    if ((QApplication::mouseButtons() & Qt::RightButton) && iPath != KRoot)
        showContextMenu(QCursor::pos());
}

void BrowseForm::showContextMenu(QPoint aPosition)
{
    iContextMenu->clear();
    iContextMenu->addAction(iDownloadAction);
    iContextMenu->addSeparator();

    const QModelIndexList rows = iUi->treeView->selectionModel()->selectedRows(ENameColumn);
    const QString name = rows.size() == 1 ? rows.first().data(Qt::DisplayRole).toString() : QString();

    iPluginActions.clear();
    for (int i = 0; i < iContextPluginManager->count(); ++i) {
        CorvantelixContextPlugin* plugin = iContextPluginManager->plugin(i);
        if (!plugin)
            continue;
        const QString text = plugin->filteredString(name);
        if (text.isEmpty())
            continue;
        QAction* action = iContextMenu->addAction(menuText(
            QStringLiteral("%1 \"%2\"").arg(plugin->serviceName(), menuName(text, aPosition))));
        action->setData(text);
        iPluginActions.insert(action, plugin);
        connect(action, &QAction::triggered, this, &BrowseForm::pluginActionTriggered);
    }
    iContextMenu->popup(aPosition);
}

// A name as long as a file name may be would make the menu wider than the
// screen: the entry shows it elided in the middle, within half the screen.
QString BrowseForm::menuName(const QString& aName, QPoint aPosition) const
{
    const QScreen* screen = QGuiApplication::screenAt(aPosition);
    if (!screen)
        screen = iContextMenu->screen();
    const int width = screen ? screen->availableGeometry().width() / 2 : 400;
    return iContextMenu->fontMetrics().elidedText(UIUtils::DisplayText(aName), Qt::ElideMiddle, width);
}

// The menu reports plugin actions here too, and those are left to pluginActionTriggered(). Each
// selected row starts its own download, folders with a trailing slash as in "/s/docs/", files
// without as in "/s/a.txt".
void BrowseForm::ContextMenuTriggered(QAction* aAction)
{
    if (aAction != iDownloadAction || !iCommunicationProtocolHandler)
        return;
    const QModelIndexList rows = iUi->treeView->selectionModel()->selectedRows(ENameColumn);
    for (const QModelIndex& index : rows) {
        const QStandardItem* item = iModel->item(index.row(), ENameColumn);
        if (!item)
            continue;
        QString path = iPath + item->text();
        if (item->type() == FileItem::EDirectoryItem)
            path += KRoot;
        iCommunicationProtocolHandler->startDownload(path);
    }
}

void BrowseForm::pluginActionTriggered()
{
    QAction* action = qobject_cast<QAction*>(sender());
    CorvantelixContextPlugin* plugin = action ? iPluginActions.value(action, nullptr) : nullptr;
    if (plugin)
        plugin->executeAction(action->data().toString());
}

bool BrowseForm::eventFilter(QObject* aObject, QEvent* aEvent)
{
    if (aObject == iUi->treeView)
        return treeViewEvent(aEvent);
    return QWidget::eventFilter(aObject, aEvent);
}

// Returning true keeps the key from the view, so its own handling of Backspace and Return does not
// run.
bool BrowseForm::treeViewEvent(QEvent* aEvent)
{
    if (aEvent->type() != QEvent::KeyPress)
        return false;
    switch (static_cast<QKeyEvent*>(aEvent)->key()) {
    case Qt::Key_Backspace:
        upOneLevel();
        return true;
    case Qt::Key_Return:
        // Without a current row the index is invalid, which doubleClickedSlot() ignores.
        doubleClickedSlot(iUi->treeView->currentIndex());
        return true;
    default:
        // The keypad's Enter goes on to the view like every other key.
        return false;
    }
}
