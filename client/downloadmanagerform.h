#pragma once

#include <QList>
#include <QModelIndex>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include "uidownload.h"
#include "uiserverproperties.h"

class ColumnFit;
class CommunicationProtocolHandler;
class QAction;
class QMenu;
class QMessageBox;
class QStandardItemModel;
class Ui_DownloadManagerForm;

// The list of the administered server's downloads, refreshed from every
// download list the server sends, with a menu that cancels, pauses, resumes
// or opens the selected downloads.
class DownloadManagerForm : public QWidget
{
    Q_OBJECT

public:
    enum TColumn
    {
        ELocalPathColumn = 0,
        ESizeColumn,
        EDownloadedSizeColumn,
        ESpeedColumn,
        ERemotePathColumn,
        EProgressColumn,
        EStatusColumn,
        EEtaColumn,
        KColumnCount
    };

    explicit DownloadManagerForm(QWidget* aParent = nullptr);
    ~DownloadManagerForm() override;

    void setActiveCommunicationHandler(CommunicationProtocolHandler* aHandler);

    // The cell texts of one download, in column order.
    static QStringList cellTexts(const UIDownload& aDownload);

    // The file URL to open for a download's local path, or an empty URL when
    // the path does not lie inside the download folder (an empty folder holds nothing).
    static QUrl openableUrl(const QString& aLocalPath, const QString& aDownloadFolder);

protected:
    void changeEvent(QEvent* aEvent) override;

private slots:
    void clickedSlot(const QModelIndex& aIndex);
    void ContextMenuTriggered(QAction* aAction);
    void clear();
    void slotGetDownloadsComplete(const QList<UIDownload>& aDownloadList);
    void requestDownloads();
    void requestDownloadFolder();
    void slotServerPropertiesReceived(const UIServerProperties& aServerProperties);

private:
    QList<int> selectedIds() const;
    QList<QUrl> selectedOpenableUrls() const;
    bool isOnBuiltInLink() const;
    void updateActions();
    void confirmCancelAndDelete(const QList<int>& aIds);
    void dropConfirmation();

    Ui_DownloadManagerForm* iUi;
    CommunicationProtocolHandler* iCommunicationProtocolHandler = nullptr;
    QStandardItemModel* iModel;
    QMenu* iContextMenu;
    ColumnFit* iColumnFit;
    QAction* iCancelAction;
    QAction* iCancelAndDeleteAction;
    QAction* iPauseAction;
    QAction* iResumeAction;
    QAction* iOpenAction;
    // The server's download folder as it last reported it; "Open" stays within it.
    QString iDownloadFolder;
    // The question before deleting files, while it is open.
    QPointer<QMessageBox> iConfirmation;
};
