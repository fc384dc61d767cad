#ifndef RECORDEDITOR_H
#define RECORDEDITOR_H

#include <QList>

class IdListModel;
class QLineEdit;
class QListView;
class QPushButton;

// The editor state that the sites and users tabs share: which record is
// being edited, kept by id so that a reload of the list neither loses the
// row nor turns "Save" into an addition, and the editor's fields and
// buttons. The password field never holds a stored password: empty, it
// keeps the one the server has.
class RecordEditor
{
public:
    // aEdits are every field of the editor, aPasswordEdit among them.
    RecordEditor(QListView* aList, IdListModel* aModel, const QList<QLineEdit*>& aEdits,
                 QLineEdit* aPasswordEdit, QPushButton* aSaveButton, QPushButton* aDeleteButton);

    // Enables the fields and shows "Save" and "Delete"; or empties and
    // disables the fields and hides the buttons.
    void setAccess(bool aFull);
    // Opens the editor on the record aId; its fields are the caller's.
    void beginEdit(int aId);
    // Opens the editor on a new record, with no row current.
    void beginNew();
    // Empties and closes the editor; nothing is edited afterwards.
    void close();
    // After the list was refilled: the edited row is current again (the
    // fields keep what the user typed), or the editor closes when the record
    // is gone.
    void listReloaded();

    // Whether aId is the record the open editor holds: a reload that
    // selects it again must not reload its fields.
    bool isEditing(int aId) const;
    // The id "Save" sends: -1 for a new record.
    int editedId() const;
    // The id of the current row; -1 when no row is current.
    int currentId() const;

private:
    QListView* iList;
    IdListModel* iModel;
    QList<QLineEdit*> iEdits;
    QLineEdit* iPasswordEdit;
    QPushButton* iSaveButton;
    QPushButton* iDeleteButton;
    int iEditedId;
    bool iOpen;
};

#endif // RECORDEDITOR_H
