/*
 * Keeps the login autostart entry as a desktop file in the autostart folder: setEnabled writes it
 * atomically or unlinks it, and isEnabled reads its Hidden key. execValue builds the Exec value in
 * three steps: it quotes each argument, doubles every percent sign, then applies the string-value
 * escapes. execArguments undoes those steps in reverse order. It returns an empty list for
 * anything it would not itself write, such as field codes, reserved characters outside quotes or
 * an unclosed quote. Error messages swap the entry's full path for its bare file name.
 */
#include "Platform/XdgAutostart.h"

#include "Platform/FileReplacement.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace velmora {

namespace {

// An argument holding any of these, or an empty one, is written inside double quotes. In
// execArguments, one of them outside quotes marks the value as malformed.
const QString reservedCharacters = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");

// Inside double quotes these four take a backslash.
bool needsBackslash(QChar c)
{
    return c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\');
}

QString quoteArgument(const QString &argument)
{
    QString quoted;
    // An empty argument counts as reserved, so it is written as "" and survives the join with
    // spaces instead of vanishing.
    bool reserved = argument.isEmpty();
    for (QChar c : argument)
        reserved = reserved || reservedCharacters.contains(c);
    if (reserved) {
        quoted += QLatin1Char('"');
        for (QChar c : argument) {
            // Example: a"b is reserved, so it becomes "a\"b", and a$b becomes "a\$b".
            if (needsBackslash(c))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        quoted += QLatin1Char('"');
    } else {
        quoted = argument;
    }
    // "%" starts a field code, quoted or not.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return quoted;
}

// The escapes of a string value, applied after the quoting: "\\" for a backslash, "\n", "\t", "\r".
QString escapeStringValue(const QString &value)
{
    // Quoting backslashes are doubled here, so the quoted "a\"b" is stored in the file as "a\\"b".
    QString escaped;
    for (QChar c : value) {
        if (c == QLatin1Char('\\'))
            escaped += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            escaped += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            escaped += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            escaped += QStringLiteral("\\r");
        else
            escaped += c;
    }
    return escaped;
}

QString unescapeStringValue(const QString &value)
{
    QString text;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A lone trailing backslash is kept as it is. Unknown escapes keep their backslash, and \s
        // (which the escaper never writes) reads as a space.
        if (value[i] != QLatin1Char('\\') || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        const QChar next = value[++i];
        if (next == QLatin1Char('s'))
            text += QLatin1Char(' ');
        else if (next == QLatin1Char('n'))
            text += QLatin1Char('\n');
        else if (next == QLatin1Char('t'))
            text += QLatin1Char('\t');
        else if (next == QLatin1Char('r'))
            text += QLatin1Char('\r');
        else if (next == QLatin1Char('\\'))
            text += QLatin1Char('\\');
        else
            text += QLatin1Char('\\') + next;
    }
    return text;
}

QString systemError(const QString &action, int error)
{
    return action + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

// Errors reach issue metadata: they name the entry by its file name only, never the home folder's path.
QString withoutFolders(QString message, const QString &path)
{
    // Every occurrence of the full path is replaced, not just the first.
    return message.replace(path, QFileInfo(path).fileName());
}

} // namespace

XdgAutostart::XdgAutostart(QString folder, QString executable)
    : m_folder(std::move(folder))
    , m_executable(std::move(executable))
{
    // An empty folder means GenericConfigLocation plus /autostart.
    if (m_folder.isEmpty())
        m_folder
            = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
    if (m_executable.isEmpty())
        m_executable = QCoreApplication::applicationFilePath();
}

QString XdgAutostart::entryPath() const
{
    return QDir(m_folder).filePath(entryFileName);
}

bool XdgAutostart::isEnabled() const
{
    QFile file(entryPath());
    // A missing, non-regular or unreadable entry counts as disabled.
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    bool inEntry = false;
    while (!file.atEnd()) {
        // Reads are capped at 64 KiB, so a longer line arrives in pieces. Trimming keeps indented
        // keys and headers recognisable.
        const QByteArray line = file.readLine(64 * 1024).trimmed();
        // Each group header switches inEntry, so only keys under [Desktop Entry] count.
        if (line.startsWith('[')) {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        // equals > 0 requires a non-empty key. The first Hidden key in the group decides, and any
        // value other than exactly "true" means enabled.
        if (inEntry && equals > 0 && line.left(equals).trimmed() == "Hidden")
            return line.mid(equals + 1).trimmed() != "true";
    }
    // With no Hidden key the entry is enabled.
    return true;
}

QString XdgAutostart::desktopEntry() const
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Velmora Capture\n"
                          "Exec=%1\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(execValue({ m_executable }));
}

void XdgAutostart::setEnabled(bool enabled) const
{
    const QString path = entryPath();
    if (!enabled) {
        const QFileInfo info(path);
        // Returns only when neither a file nor a symlink is there. QFileInfo::exists follows
        // links, so a dangling link is still unlinked; unlink removes the link itself, not its
        // target.
        if (!info.exists() && !info.isSymLink())
            return;
        // ENOENT is tolerated, covering an entry that vanished between the check and the unlink.
        if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
            throw XdgAutostartError(
                systemError(QStringLiteral("Couldn't remove ") + QFileInfo(path).fileName(), errno));
        return;
    }
    // errno is cleared so that a mkpath failure that sets no errno is reported as EIO rather than
    // as a stale code.
    errno = 0;
    if (!QDir().mkpath(m_folder)) {
        const int error = errno ? errno : EIO;
        throw XdgAutostartError(systemError(QStringLiteral("Couldn't create the autostart folder"), error));
    }
    // Written beside the entry and renamed over it, so a login never finds half an entry.
    if (const std::optional<QString> error = FileReplacement::write(path, desktopEntry().toUtf8()))
        throw XdgAutostartError(withoutFolders(*error, path));
}

// Example: {"/opt/my app/run", "--x"} gives "/opt/my app/run" --x, with nothing left to escape
// afterwards.
QString XdgAutostart::execValue(const QStringList &arguments)
{
    QStringList quoted;
    for (const QString &argument : arguments)
        quoted.append(quoteArgument(argument));
    return escapeStringValue(quoted.join(QLatin1Char(' ')));
}

// Unescapes the whole value first, then splits and unquotes. This is the reverse of execValue's
// order.
QStringList XdgAutostart::execArguments(const QString &value)
{
    const QString text = unescapeStringValue(value);
    QStringList arguments;
    QString current;
    bool inArgument = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Only a space separates arguments, and runs of spaces produce no empty arguments. Tabs
        // and other separators are reserved, so they are rejected below.
        if (c == QLatin1Char(' ')) {
            if (inArgument)
                arguments.append(current);
            current.clear();
            inArgument = false;
            continue;
        }
        inArgument = true;
        if (c == QLatin1Char('%')) {
            // Outside quotes, %% stands for one percent sign. Any other % is a field code.
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('%')) {
                current += QLatin1Char('%');
                ++i;
                continue;
            }
            return {}; // a field code: not something we write
        }
        if (c == QLatin1Char('"')) {
            // Inside quotes a backslash escapes only the four needsBackslash characters, and any
            // other backslash is kept literally. Reaching the end of the text before the closing
            // quote makes the value malformed.
            for (++i;; ++i) {
                if (i >= text.size())
                    return {};
                const QChar q = text[i];
                if (q == QLatin1Char('"'))
                    break;
                if (q == QLatin1Char('\\') && i + 1 < text.size() && needsBackslash(text[i + 1]))
                    current += text[++i];
                else if (q == QLatin1Char('%') && i + 1 < text.size() && text[i + 1] == QLatin1Char('%'))
                    current += text[++i];
                else if (q == QLatin1Char('%'))
                    return {};
                else
                    current += q;
            }
            // After the closing quote the same argument goes on: "a b"c reads as a bc.
            continue;
        }
        // Quotes and percent signs were handled above, so only the other reserved characters reach
        // this check.
        if (reservedCharacters.contains(c))
            return {};
        current += c;
    }
    // Trailing spaces add no argument. A final quoted "" still adds an empty one.
    if (inArgument)
        arguments.append(current);
    return arguments;
}

} // namespace velmora
