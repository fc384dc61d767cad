#pragma once

#include <QIcon>
#include <QList>
#include <QMap>
#include <QModelIndex>
#include <QString>
#include <QWidget>

#include "uidir.h"

class ColumnFit;
class QAction;
class QMenu;
class QStandardItemModel;
class Ui_BrowseForm;
class CommunicationProtocolHandler;
class ContextPluginManager;
class CorvantelixContextPlugin;

// The remote browser: one folder of the administered server's virtual tree,
// opened by double click or Return, left by Backspace or upOneLevel(), with a
// context menu to download the selected rows or run a context plugin on a name.
class BrowseForm : public QWidget
{
    Q_OBJECT

public:
    enum Column { ENameColumn, ESizeColumn, EDateColumn, EColumnCount };

    // Loads the context plugins of the program directory.
    explicit BrowseForm(QWidget* aParent = nullptr);
    // Loads the context plugins of aPluginDirectory.
    BrowseForm(const QString& aPluginDirectory, QWidget* aParent);
    ~BrowseForm() override;

    // The path of the listing shown; null until the first listing.
    QString path() const;
    // Asks for the listing of aPath ("/" added in front and at the end where
    // missing); the view changes only when that listing arrives.
    void setPath(QString aPath);
    // Binds the view to a handler (or to none, with null) and shows the root
    // once the handler is connected.
    void setActiveCommunicationHandler(CommunicationProtocolHandler* aHandler);

    // The parent of aPath, as upOneLevel() asks for it; empty for "/".
    static QString parentPath(const QString& aPath);
    // aPath with its leading and trailing "/"; "/" for an empty path.
    static QString normalisedPath(QString aPath);

signals:
    void pathChanged(QString path);

public slots:
    void upOneLevel();

private slots:
    void ContextMenuTriggered(QAction* aAction);
    void browseRoot();
    void clear();
    void clickedSlot(QModelIndex aIndex);
    void doubleClickedSlot(QModelIndex aIndex);
    void pluginActionTriggered();
    void slotDirComplete(const QString& aPath, const QList<UIDir>& aDirList);
    void slotOnlineSitesChanged();

protected:
    bool eventFilter(QObject* aObject, QEvent* aEvent) override;

private:
    void showContextMenu(QPoint aPosition);
    QString menuName(const QString& aName, QPoint aPosition) const;
    bool treeViewEvent(QEvent* aEvent);
    void appendRow(const UIDir& aEntry, bool aAtRoot);

private:
    Ui_BrowseForm* iUi;
    QString iPath;
    QString iRequestedPath;
    QStandardItemModel* iModel;
    QMenu* iContextMenu;
    ColumnFit* iColumnFit;
    QAction* iDownloadAction;
    CommunicationProtocolHandler* iCommunicationProtocolHandler = nullptr;
    ContextPluginManager* iContextPluginManager;
    QMap<QAction*, CorvantelixContextPlugin*> iPluginActions;

    QIcon iComputerIcon;
    QIcon iFolderIcon;
    QIcon iDocumentIcon;
};
