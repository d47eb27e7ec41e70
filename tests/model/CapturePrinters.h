#pragma once

#include "VelmoraCaptureCore/model/SourceKind.h"

#include <QString>
#include <QStringList>

#include <ostream>

// Readable failure messages for the Qt and model values the capture tests compare.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList &texts, std::ostream *out)
{
    *out << '[' << texts.join(QStringLiteral(", ")).toStdString() << ']';
}

namespace velmora {

inline void PrintTo(SourceKind kind, std::ostream *out)
{
    *out << toString(kind).toStdString();
}

} // namespace velmora
