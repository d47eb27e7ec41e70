#pragma once

#include <QHash>
#include <QHashFunctions>
#include <QString>

#include <optional>

namespace velmora {

/// A video-call application that call detection knows, as prompts and breadcrumbs name it.
struct ConferencingApp
{
    QString name;
    /// Its prompts speak of the microphone rather than of a call.
    bool isBrowser = false;

    const QString &id() const { return name; }

    /// The fixed table from application identifier to application; several identifiers of one
    /// application give equal values.
    static const QHash<QString, ConferencingApp> &byBundleID();
    /// Exact, case-sensitive look-up of the whole identifier.
    static std::optional<ConferencingApp> forBundleID(const QString &bundleID);

    friend bool operator==(const ConferencingApp &, const ConferencingApp &) = default;
};

inline size_t qHash(const ConferencingApp &app, size_t seed = 0)
{
    return qHashMulti(seed, app.name, app.isBrowser);
}

} // namespace velmora
