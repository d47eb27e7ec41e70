#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

struct pa_context;
struct pa_proplist;
struct pa_operation;

namespace velmora {

class PulseLoop;

/// A failure to reach or talk to the audio server; code is PulseAudio's error number.
class PulseError : public std::runtime_error
{
public:
    PulseError(const std::string &what, int code)
        : std::runtime_error(what)
        , m_code(code)
    {
    }
    int code() const { return m_code; }

private:
    int m_code;
};

using PulseProperties = std::map<QString, QString>;

/// A server object's property list as texts; empty for none.
PulseProperties toPulseProperties(const pa_proplist *list);
/// A server string as text; empty for none.
QString pulseText(const char *value);

struct PulseServerInfo
{
    QString serverName;
    QString serverVersion;
    QString defaultSinkName;
    QString defaultSourceName;
};

/// A sink or a source.
struct PulseDeviceInfo
{
    uint32_t index = UINT32_MAX;
    QString name;
    QString description;
    uint32_t sampleRate = 0;
    uint8_t channels = 0;
    uint32_t card = UINT32_MAX;
    /// Sources: the sink this source monitors (UINT32_MAX for a real source). Sinks: unused.
    uint32_t monitorOfSink = UINT32_MAX;
    /// Sinks: the name of the sink's monitor source. Sources: empty.
    QString monitorSourceName;
    PulseProperties properties;
};

/// A sink input (a client playing) or a source output (a client recording).
struct PulseStreamInfo
{
    uint32_t index = UINT32_MAX;
    uint32_t client = UINT32_MAX;
    uint32_t device = UINT32_MAX;
    QString name;
    bool corked = false;
    PulseProperties properties;
};

/// One connection to the PulseAudio server on its own event loop thread (PulseLoop). Queries block the calling thread
/// until the server answers and must not be made from the main loop's own thread; subscriber callbacks
/// run on that thread and must return quickly.
///
/// Any number of threads may share one connection. A connection attempt is shared too: a caller that finds
/// one under way waits for it rather than starting another, and a caller whose own limit passes only stops
/// waiting, so that the others may still see a server that answers late; the last one to give up ends the
/// attempt. Only a failed, lost or abandoned attempt is replaced, and whoever still uses the old one holds
/// it (Context), so that no call is ever made on a context that is gone.
class PulseConnection
{
public:
    /// connection: the established connection to the server was lost (type removed); later queries
    /// connect again.
    enum class Facility { sink, source, sinkInput, sourceOutput, server, card, client, other, connection };
    enum class EventType { added, changed, removed };
    struct Event
    {
        Facility facility;
        EventType type;
        uint32_t index;
    };
    using Subscriber = std::function<void(const Event &)>;

    /// Holds the main loop's lock; a no-op on the main loop's own thread, which already holds it.
    class Lock
    {
    public:
        explicit Lock(PulseConnection &connection);
        ~Lock();
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        PulseLoop *m_loop = nullptr;
    };

    /// A reference to one context of the connection: the object stays valid while held, though it may
    /// fail meanwhile and be replaced by a later connection. Taken, used and released under Lock.
    class Context
    {
    public:
        Context() = default;
        explicit Context(pa_context *context);
        ~Context();
        Context(Context &&other) noexcept;
        Context &operator=(Context &&other) noexcept;
        Context(const Context &) = delete;
        Context &operator=(const Context &) = delete;

        pa_context *get() const { return m_context; }
        explicit operator bool() const { return m_context != nullptr; }

    private:
        pa_context *m_context = nullptr;
    };

    explicit PulseConnection(const QString &applicationName = QStringLiteral("Velmora Capture"));
    ~PulseConnection();
    PulseConnection(const PulseConnection &) = delete;
    PulseConnection &operator=(const PulseConnection &) = delete;

    /// The connection the application's audio code shares.
    static std::shared_ptr<PulseConnection> shared();

    /// Returns at once when connected; otherwise waits up to timeout for the attempt under way, or for a
    /// new one. Throws PulseError when an attempt begun during the call fails or the server has not
    /// answered in time. Never starts a server.
    void connect(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    bool isConnected() const;

    PulseServerInfo serverInfo();
    std::vector<PulseDeviceInfo> sinks();
    std::vector<PulseDeviceInfo> sources();
    std::optional<PulseDeviceInfo> sinkByName(const QString &name);
    std::optional<PulseDeviceInfo> sourceByName(const QString &name);
    std::vector<PulseStreamInfo> sinkInputs();
    std::vector<PulseStreamInfo> sourceOutputs();
    /// Client properties by client index (application.process.id and friends live here too).
    std::map<uint32_t, PulseProperties> clients();

    uint64_t subscribe(Subscriber subscriber);
    void unsubscribe(uint64_t id);

    /// For stream code, under Lock: the established context, held; empty when the connection is not
    /// established (never made, still being made, or lost).
    Context readyContext() const;
    PulseLoop *mainloop() const { return m_mainloop.get(); }
    bool inMainloopThread() const;

private:
    struct Query;
    /// Under Lock: the latest context is established.
    bool isReady() const;
    void beginAttempt();
    void dispose();
    void runQuery(Query &query, const std::function<pa_operation *(pa_context *)> &start);
    void installSubscription(pa_context *context);
    static void onContextState(pa_context *context, void *self);
    static void onSubscriptionEvent(pa_context *context, int type, uint32_t index, void *self);
    void deliver(const Event &event);

    QString m_applicationName;
    std::unique_ptr<PulseLoop> m_mainloop;
    // The latest attempt or connection; replaced only once it has failed. Touched under the loop's lock.
    pa_context *m_context = nullptr;
    // Set once a connection is established, so that only its loss is announced, not a failed attempt.
    bool m_established = false;
    // Attempts begun so far, and the callers waiting on the latest.
    uint64_t m_attempts = 0;
    int m_waiting = 0;

    mutable std::mutex m_subscribersLock;
    std::map<uint64_t, Subscriber> m_subscribers;
    uint64_t m_nextSubscriber = 1;
};

} // namespace velmora
