/*
 * Carries a row type fixed at construction and reports it through type().
 */
#include "fileitem.h"

FileItem::FileItem(const QIcon& aIcon, const QString& aText, int aType)
    : QStandardItem(aIcon, aText), iType(aType)
{
}

FileItem::FileItem(int aType) : iType(aType)
{
}

FileItem::~FileItem() = default;

int FileItem::type() const
{
    return iType;
}
