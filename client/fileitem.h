#pragma once

#include <QStandardItem>

// The first-column item of a browse-view row, typed as a file or a folder row.
class FileItem : public QStandardItem
{
public:
    enum KItemType {
        EFileItem = QStandardItem::UserType + 1,
        EDirectoryItem = QStandardItem::UserType + 2
    };

    FileItem(const QIcon& aIcon, const QString& aText, int aType);
    explicit FileItem(int aType);
    ~FileItem() override;

    int type() const override;

private:
    int iType;
};
