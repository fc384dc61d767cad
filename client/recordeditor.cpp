#include "recordeditor.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>

#include "idlistmodel.h"

RecordEditor::RecordEditor(QListView* aList, IdListModel* aModel, const QList<QLineEdit*>& aEdits,
                           QLineEdit* aPasswordEdit, QPushButton* aSaveButton,
                           QPushButton* aDeleteButton)
    : iList(aList), iModel(aModel), iEdits(aEdits), iPasswordEdit(aPasswordEdit),
      iSaveButton(aSaveButton), iDeleteButton(aDeleteButton), iEditedId(-1), iOpen(false)
{
}

void RecordEditor::setAccess(bool aFull)
{
    iOpen = aFull;
    for (QLineEdit* edit : iEdits) {
        if (!aFull)
            edit->clear();
        edit->setEnabled(aFull);
    }
    iSaveButton->setVisible(aFull);
    iDeleteButton->setVisible(aFull);
}

void RecordEditor::beginEdit(int aId)
{
    iEditedId = aId;
    // The server sends no password; an empty field keeps the stored one.
    iPasswordEdit->clear();
    iPasswordEdit->setPlaceholderText(
        QCoreApplication::translate("RecordEditor", "(unchanged)"));
    setAccess(true);
}

void RecordEditor::beginNew()
{
    iEditedId = -1;
    // A new record has no stored password to keep.
    iPasswordEdit->clear();
    iPasswordEdit->setPlaceholderText(QString());
    setAccess(true);
    iList->setCurrentIndex(QModelIndex());
}

void RecordEditor::close()
{
    iEditedId = -1;
    setAccess(false);
    // With no row current, a click on the row just saved or removed loads it
    // again.
    iList->setCurrentIndex(QModelIndex());
}

void RecordEditor::listReloaded()
{
    if (iEditedId >= 0 && !iModel->selectId(iList, iEditedId))
        close();
}

bool RecordEditor::isEditing(int aId) const
{
    return iOpen && aId == iEditedId;
}

int RecordEditor::editedId() const
{
    return iEditedId;
}

int RecordEditor::currentId() const
{
    return IdListModel::idAt(iList->currentIndex());
}
