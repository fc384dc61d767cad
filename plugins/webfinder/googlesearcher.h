#pragma once

#include <QObject>

#include "corvantelixcontextplugin.h"

// Offers a web search for every entry's name.
class GoogleSearcher : public QObject, public CorvantelixContextPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID CorvantelixContextPlugin_iid)
    Q_INTERFACES(CorvantelixContextPlugin)

public:
    QString serviceName() const override;
    // The name unchanged, up to the length of a file name.
    QString filteredString(const QString& aText) const override;
    bool executeAction(const QString& aText) override;
};
