#include "onlinesitesform.h"
#include "ui_onlinesitesform.h"

#include <QHeaderView>
#include <QStandardItemModel>

#include "boundedtextdelegate.h"
#include "communicationprotocolhandler.h"

OnlineSitesForm::OnlineSitesForm(QWidget* aParent)
    : QWidget(aParent),
      iUi(new Ui_OnlineSitesForm),
      iModel(new QStandardItemModel(0, 1))
{
    iUi->setupUi(this);
    iModel->setHorizontalHeaderLabels({QStringLiteral("Site")});
    iUi->siteView->setModel(iModel);
    iUi->siteView->setItemDelegate(new BoundedTextDelegate(iUi->siteView));
    iUi->siteView->header()->setSectionsMovable(false);
    iUi->siteView->setRootIsDecorated(false);
    connect(iUi->siteView, &QTreeView::pressed, this, &OnlineSitesForm::clickedSiteSlot);
}

OnlineSitesForm::~OnlineSitesForm()
{
    delete iUi;
    // The view does not take ownership of its model, and the model was made without a parent.
    delete iModel;
}

void OnlineSitesForm::setActiveCommunicationHandler(CommunicationProtocolHandler* aHandler)
{
    // Without this, a replaced handler would go on filling the list, and setting the same one
    // twice would run the slots twice per signal.
    if (iCommunicationProtocolHandler)
        disconnect(iCommunicationProtocolHandler, nullptr, this, nullptr);
    iCommunicationProtocolHandler = aHandler;
    clear();
    if (!aHandler)
        return;
    connect(aHandler, &CommunicationProtocolHandler::onlineSites, this,
            &OnlineSitesForm::slotGetOnlineSitesComplete);
    connect(aHandler, &CommunicationProtocolHandler::settingReceiveSites, this,
            &OnlineSitesForm::slotGetSitesComplete);
    connect(aHandler, &CommunicationProtocolHandler::connected, this, &OnlineSitesForm::requestSites);
    connect(aHandler, &CommunicationProtocolHandler::disconnected, this, &OnlineSitesForm::clear);
    if (aHandler->isConnected())
        requestSites();
}

QStringList OnlineSitesForm::onlineSiteNames(const QList<UISite>& aSites, const QList<int>& aOnlineIds)
{
    QStringList names;
    // Sites 1 "A", 2 "B" and 3 "C" with online ids 3, 1 and 9 give "A", "C": the site list sets
    // the order, and an id without a site adds nothing.
    for (const UISite& site : aSites) {
        if (aOnlineIds.contains(site.iId))
            names.append(site.iName);
    }
    return names;
}

void OnlineSitesForm::slotGetSitesComplete(const QList<UISite>& aSiteList)
{
    // The rows may name sites that are gone or renamed; they come back with the online ids.
    iModel->setRowCount(0);
    iSites = aSiteList;
    if (iCommunicationProtocolHandler)
        iCommunicationProtocolHandler->getOnlineSites();
}

void OnlineSitesForm::slotGetOnlineSitesComplete(const QList<int>& aOnlineSitesList)
{
    // Refilled in place: the view keeps its model and selection model.
    iModel->setRowCount(0);
    for (const QString& name : onlineSiteNames(iSites, aOnlineSitesList))
        iModel->appendRow(new QStandardItem(name));
}

void OnlineSitesForm::clear()
{
    iModel->setRowCount(0);
    iSites.clear();
}

void OnlineSitesForm::requestSites()
{
    if (iCommunicationProtocolHandler)
        iCommunicationProtocolHandler->settingGetSites();
}

void OnlineSitesForm::clickedSiteSlot(const QModelIndex& aIndex)
{
    const QStandardItem* item = iModel->itemFromIndex(aIndex);
    if (item)
        emit siteSelected(item->data(Qt::DisplayRole).toString());
}
