#pragma once

#include <QString>
#include <QVariantMap>

namespace velmora {

/// The application's version and build, read from its information dictionary once per process, in the
/// forms the interface and crash reports use. A missing value reads "unknown".
class AppVersion
{
public:
    struct Strings
    {
        QString shortVersion;
        QString build;
        QString display; ///< "1.4 (212)"
        QString releaseName; ///< "velmora-linux@1.4+212"

        bool operator==(const Strings &) const = default;
    };

    /// The string under key in the application's information dictionary; "unknown" when the dictionary
    /// is empty or the value is missing, not a string, or empty.
    static QString infoValue(const QString &key);
    static QString infoValue(const QVariantMap &info, const QString &key);

    /// The four forms built from a given information dictionary.
    static Strings fromInfo(const QVariantMap &info);

    static const QString &shortVersion();
    static const QString &build();
    static const QString &display();
    static const QString &releaseName();

private:
    static const Strings &current();
};

} // namespace velmora
