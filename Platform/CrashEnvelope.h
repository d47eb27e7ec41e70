#pragma once

#include "Platform/CrashDSN.h"
#include "Platform/CrashReport.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QVariant>

#include <nlohmann/json.hpp>

namespace velmora {

/// The newline-delimited envelope that crash services ingest: one header line (event_id, sent_at, dsn),
/// then per item an item header line with its type and length, and the item's payload.
class CrashEnvelope
{
public:
    /// What the client calls itself in envelopes and in the authentication header.
    static QString clientName();

    static QByteArray event(const CrashReport::Event &event, const CrashDSN &dsn);
    static QByteArray logs(const QList<CrashReport::LogEntry> &entries, const CrashDSN &dsn);
    static QByteArray session(const CrashReport::Session &session, const CrashDSN &dsn);

    /// The same envelope with its header's sent_at set to the given time; unchanged when the first line is
    /// not a JSON object.
    static QByteArray stamped(const QByteArray &envelope, const QDateTime &sentAt);

    static nlohmann::json eventPayload(const CrashReport::Event &event);
    /// Texts, numbers, Booleans, lists and maps as themselves, dates as ISO 8601 texts, null for the rest.
    static nlohmann::json toJSON(const QVariant &value);

    /// 32 lowercase hex digits.
    static QString newIdentifier();
    /// UTC with milliseconds: "2024-05-01T09:30:00.250Z".
    static std::string timestampText(const QDateTime &time);
};

} // namespace velmora
