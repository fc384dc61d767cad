#pragma once

#include <QObject>

#include "corvantelixcontextplugin.h"

// Offers a film-database search for entries whose names look like film releases
// ("Some.Film.1999.DVDRip.XviD-GROUP.avi" offers "Some Film").
class Imdbplugin : public QObject, public CorvantelixContextPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID CorvantelixContextPlugin_iid)
    Q_INTERFACES(CorvantelixContextPlugin)

public:
    QString serviceName() const override;
    // The probable film title of an entry name, from as much of it as a file
    // name can hold; null when nothing is left of it.
    QString filteredString(const QString& aText) const override;
    bool executeAction(const QString& aText) override;
};
