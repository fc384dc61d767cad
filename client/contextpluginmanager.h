#pragma once

#include <QList>
#include <QObject>
#include <QString>

class CorvantelixContextPlugin;

// Finds the context plugins in one folder and keeps them for the browse view.
// The plugin objects belong to their libraries, which stay loaded for the life
// of the process; the manager only holds the list.
class ContextPluginManager : public QObject
{
    Q_OBJECT

public:
    // Loads the plugins of the program directory.
    explicit ContextPluginManager(QObject* aParent);
    // Loads the plugins of aDirectory.
    ContextPluginManager(const QString& aDirectory, QObject* aParent);

    int count() const;
    // Null when aIndex is negative or not below count().
    CorvantelixContextPlugin* plugin(int aIndex) const;

private:
    void loadPlugins(const QString& aDirectory);

private:
    QList<CorvantelixContextPlugin*> iPlugins;
};
