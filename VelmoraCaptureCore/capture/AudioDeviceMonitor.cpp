/*
 * Watches the audio server's default sink and source while a recording runs. When either default
 * changes, it reports one issue and calls the handler. start() and stop() flip a mutex-guarded
 * wanted flag at once, then queue bind or unbind onto the serial queue. Server events are
 * forwarded onto the same queue. handleChange checks the flag, so a change noticed after stop() is
 * dropped even if it was already queued.
 */
#include "VelmoraCaptureCore/capture/AudioDeviceMonitor.h"

#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"

#include "Platform/Log.h"

namespace velmora {

namespace {

QString sideName(AudioDeviceMonitor::Change change)
{
    return change == AudioDeviceMonitor::Change::output ? QStringLiteral("output") : QStringLiteral("input");
}

} // namespace

AudioDeviceMonitor::AudioDeviceMonitor(
    std::shared_ptr<IssueReporter> issues, std::shared_ptr<PulseConnection> connection)
    : m_issues(std::move(issues))
    , m_connection(std::move(connection))
    , m_queue(QStringLiteral("co.velmora.VelmoraCapture.deviceMonitor"))
{
}

AudioDeviceMonitor::~AudioDeviceMonitor()
{
    {
        std::lock_guard guard(m_wantedLock);
        // Cleared before unbinding so that any handleChange still queued returns without
        // reporting.
        m_wanted = false;
    }
    m_queue.sync([this] { unbind(); });
    // Subscribers run on the audio server's thread under its lock: once the lock has been taken after
    // unsubscribing, no call into this monitor is still running there or can start.
    PulseConnection::Lock lock(*m_connection);
}

void AudioDeviceMonitor::start(Handler onChange, std::optional<QString> account)
{
    {
        std::lock_guard guard(m_wantedLock);
        // Set before bind is queued, so a change handled right after binding already counts as
        // wanted.
        m_wanted = true;
    }
    m_queue.async([this, onChange = std::move(onChange), account = std::move(account)]() mutable {
        bind(std::move(onChange), std::move(account));
    });
}

void AudioDeviceMonitor::stop()
{
    {
        std::lock_guard guard(m_wantedLock);
        m_wanted = false;
    }
    m_queue.async([this] { unbind(); });
}

bool AudioDeviceMonitor::isWanted() const
{
    std::lock_guard guard(m_wantedLock);
    return m_wanted;
}

std::pair<QString, QString> AudioDeviceMonitor::readDefaults()
{
    try {
        const PulseServerInfo info = m_connection->serverInfo();
        return { info.defaultSinkName, info.defaultSourceName };
    } catch (const PulseError &error) {
        qCWarning(lcDeviceMonitor) << "could not read the default devices:" << error.what();
        // Both names come back empty on failure. A side bound from them then holds an empty name.
        return {};
    }
}

void AudioDeviceMonitor::bind(Handler onChange, std::optional<QString> account)
{
    unbind();
    m_onChange = std::move(onChange);
    m_account = std::move(account);
    // The names read here are the baseline that later changes are compared against.
    const auto [sink, source] = readDefaults();
    m_output.bound = sink;
    m_input.bound = source;
    watch(Change::output);
    watch(Change::input);
}

void AudioDeviceMonitor::watch(Change change)
{
    try {
        // Events only arrive on a live connection; a default change comes as a change of the server.
        m_connection->connect();
        // Each side gets its own subscription, so one server event queues a check for both sides.
        // Each check only compares its own side.
        side(change).subscription = m_connection->subscribe([this, change](const PulseConnection::Event &event) {
            if (event.facility == PulseConnection::Facility::server)
                m_queue.async([this, change] { handleChange(change); });
        });
    } catch (const PulseError &error) {
        // A failure is reported for one side only; the other side can still be watched.
        if (m_issues)
            m_issues->report(CaptureIssue(CaptureIssue::Severity::failed, CaptureIssue::Code::deviceListenerFailed,
                QStringLiteral("Could not watch for audio device changes, so a device swap mid-visit won't be caught."),
                { { QStringLiteral("status"), QString::number(error.code()) },
                    { QStringLiteral("side"), sideName(change) } }));
    }
}

void AudioDeviceMonitor::unbind()
{
    // Both sides lose their subscription and their bound name, so a later bind starts clean.
    for (Side *s : { &m_output, &m_input }) {
        if (s->subscription)
            m_connection->unsubscribe(*s->subscription);
        s->subscription.reset();
        s->bound.clear();
    }
    m_onChange = nullptr;
    m_account.reset();
}

void AudioDeviceMonitor::handleChange(Change change)
{
    Side &watched = side(change);
    // Returns after stop(), during destruction, or when this side's subscription failed.
    if (!watched.subscription || !isWanted())
        return;
    const auto [sink, source] = readDefaults();
    const QString current = change == Change::output ? sink : source;
    // A server event that did not change this side's default reports nothing. An unreadable server
    // gives an empty name, which counts as a change when a name was bound.
    if (current == watched.bound)
        return;

    CaptureIssue issue = change == Change::output
        ? CaptureIssue(CaptureIssue::Severity::failed, CaptureIssue::Code::outputDeviceChanged, outputChangedMessage)
        : CaptureIssue(CaptureIssue::Severity::failed, CaptureIssue::Code::inputConfigChanged, inputChangedMessage);
    issue.metadata = { { QStringLiteral("from"), watched.bound }, { QStringLiteral("to"), current } };
    issue.account = m_account;
    // Updated before the handler runs, so the next event is compared against the new device.
    watched.bound = current;
    qCInfo(lcDeviceMonitor) << "default" << sideName(change) << "device changed";
    if (m_issues)
        m_issues->report(issue);
    // The handler runs only after the issue has been reported, as start() promises.
    if (m_onChange)
        m_onChange(change);
}

} // namespace velmora
