/*
 * Reads back the line-based record a fatal-signal handler left behind and turns it into a fatal
 * event. parse treats each line as a key, a space and a value, and fills a CrashRecord from the
 * keys it knows while ignoring the rest. event then builds one unhandled exception from the
 * signal, carrying the recorded frames and images.
 */
#include "Platform/CrashRecord.h"

#include "Platform/CrashEnvelope.h"

#include <csignal>

namespace velmora {

namespace {

// Reads hex after a 0x prefix and decimal otherwise; anything unparsable, including an empty
// value, gives 0. For example, "0x1f" gives 31 and "abc" gives 0.
quint64 number(const QByteArray &text)
{
    bool ok = false;
    const quint64 value = text.startsWith("0x") ? text.mid(2).toULongLong(&ok, 16) : text.toULongLong(&ok, 10);
    return ok ? value : 0;
}

// The readable counterpart to signalName, used as the exception's value; an unknown signal keeps
// its number, so 42 gives "Fatal signal 42".
QString signalDescription(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return QStringLiteral("Segmentation fault");
    case SIGABRT:
        return QStringLiteral("Aborted");
    case SIGBUS:
        return QStringLiteral("Bus error");
    case SIGFPE:
        return QStringLiteral("Floating-point exception");
    case SIGILL:
        return QStringLiteral("Illegal instruction");
    default:
        return QStringLiteral("Fatal signal %1").arg(signal);
    }
}

} // namespace

QString CrashRecord::signalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return QStringLiteral("SIGSEGV");
    case SIGABRT:
        return QStringLiteral("SIGABRT");
    case SIGBUS:
        return QStringLiteral("SIGBUS");
    case SIGFPE:
        return QStringLiteral("SIGFPE");
    case SIGILL:
        return QStringLiteral("SIGILL");
    default:
        return QStringLiteral("signal %1").arg(signal);
    }
}

std::optional<CrashRecord> CrashRecord::parse(const QByteArray &text)
{
    CrashRecord record;
    quint64 pc = 0;
    for (const QByteArray &line : text.split('\n')) {
        const qsizetype space = line.indexOf(' ');
        const QByteArray name = space < 0 ? line : line.left(space);
        const QByteArray value = space < 0 ? QByteArray() : line.mid(space + 1);
        if (name == "signal")
            record.signal = int(number(value));
        else if (name == "code")
            record.code = value.toInt();
        else if (name == "address")
            record.address = number(value);
        else if (name == "pid")
            record.pid = qint64(number(value));
        else if (name == "time_ms")
            record.time = QDateTime::fromMSecsSinceEpoch(qint64(number(value)), Qt::UTC);
        else if (name == "release")
            record.release = QString::fromUtf8(value);
        else if (name == "environment")
            record.environment = QString::fromUtf8(value);
        else if (name == "session")
            record.sessionID = QString::fromUtf8(value);
        else if (name == "user")
            record.user = QString::fromUtf8(value);
        else if (name == "pc")
            pc = number(value);
        else if (name == "frame")
            record.frames.append(number(value));
        else if (name == "end")
            record.complete = true;
        else if (name == "image") {
            // An image line holds the address, the size, the build identifier ("-" when there is
            // none) and then the file name. The name is cut from the text after the third space
            // rather than taken from parts[3], so a name with spaces stays whole: "0x1000 0x2000 -
            // my lib.so" gives "my lib.so".
            const QList<QByteArray> parts = value.split(' ');
            if (parts.size() >= 4)
                record.images.append({ number(parts[0]), number(parts[1]),
                    QString::fromUtf8(value.mid(parts[0].size() + parts[1].size() + parts[2].size() + 3)),
                    parts[2] == "-" ? QString() : QString::fromLatin1(parts[2]) });
        }
    }
    // A missing or unparsable signal reads as 0, so such a record counts as no crash.
    if (record.signal <= 0)
        return std::nullopt;
    // The faulting pc becomes the innermost frame unless the handler already wrote it first, so it
    // does not appear twice at the top.
    if (pc != 0 && (record.frames.isEmpty() || record.frames.first() != pc))
        record.frames.prepend(pc);
    return record;
}

CrashReport::Event CrashRecord::event() const
{
    CrashReport::Event event;
    event.eventID = CrashEnvelope::newIdentifier();
    event.level = CrashReport::Level::fatal;
    // A record without a readable time takes the time it is read back, not the time of the crash.
    event.timestamp = time.isValid() ? time : QDateTime::currentDateTimeUtc();
    CrashReport::Exception exception;
    exception.type = signalName(signal);
    exception.value = signalDescription(signal);
    exception.mechanism = QStringLiteral("signalhandler");
    exception.handled = false;
    exception.stackAddresses = frames;
    event.exceptions.append(exception);
    event.images = images;
    if (!user.isEmpty())
        event.user = CrashReport::User { user, {}, {}, {}, {} };
    event.release = release;
    event.environment = environment;
    return event;
}

} // namespace velmora
