#pragma once

#include <QString>
#include <QtPlugin>

#define CorvantelixContextPlugin_iid "com.corvanteli.contextplugin/1.0"

// A browse-view context action offered by a plugin library: the plugin derives a
// search text from an entry's name and acts on it. The client calls plugins only
// through this interface and never deletes the objects; they live as long as
// their library.
class CorvantelixContextPlugin
{
public:
    virtual ~CorvantelixContextPlugin() {}

    // Display name, the first part of the menu entry.
    virtual QString serviceName() const = 0;

    // The text this plugin offers for an entry's name; empty when it offers nothing.
    virtual QString filteredString(const QString& aText) const = 0;

    // Runs the action for a text that filteredString returned; true on success.
    virtual bool executeAction(const QString& aText) = 0;
};

Q_DECLARE_INTERFACE(CorvantelixContextPlugin, CorvantelixContextPlugin_iid)
