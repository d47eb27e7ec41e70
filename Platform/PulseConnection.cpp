/*
 * Keeps one connection to the PulseAudio server on a PulseLoop thread, shares its connection
 * attempts among waiting callers, answers blocking list queries and passes server events on to
 * subscribers. Each query method fills a stack Query through a library callback, and runQuery
 * connects, takes the loop lock, holds the ready context and waits until that callback calls
 * finish. m_context, m_attempts, m_waiting and m_established are shared by all callers and the
 * loop thread and touched only under the loop lock. onContextState subscribes to events once a
 * context is ready and announces its loss, and onSubscriptionEvent turns raw events into Event
 * values for deliver.
 */
#include "Platform/PulseConnection.h"

#include "Platform/Log.h"
#include "Platform/PulseLoop.h"

#include <pulse/pulseaudio.h>

#include <utility>

namespace velmora {

// Walks every key and keeps only those for which pa_proplist_gets gives text. The const_cast only
// matches the library's non-const signatures.
PulseProperties toPulseProperties(const pa_proplist *list)
{
    PulseProperties result;
    if (!list)
        return result;
    // The library's iteration cursor must start null; pa_proplist_iterate returns null after the
    // last key.
    void *state = nullptr;
    while (const char *key = pa_proplist_iterate(const_cast<pa_proplist *>(list), &state)) {
        if (const char *value = pa_proplist_gets(const_cast<pa_proplist *>(list), key))
            result.emplace(QString::fromUtf8(key), QString::fromUtf8(value));
    }
    return result;
}

QString pulseText(const char *value)
{
    return value ? QString::fromUtf8(value) : QString();
}

// One Query lives on the stack of each blocking call, and its address is the callback's userdata.
// Only the member that matches the query is filled.
struct PulseConnection::Query
{
    PulseConnection *connection = nullptr;
    bool done = false;
    // The server answered with an error, or not within the library's own limit.
    bool failed = false;
    std::vector<PulseDeviceInfo> devices;
    std::vector<PulseStreamInfo> streams;
    std::map<uint32_t, PulseProperties> clients;
    PulseServerInfo server;

    // Runs on the loop thread inside the library callback. done ends the wait in runQuery, and ok
    // false makes runQuery throw instead of returning a partial list.
    void finish(bool ok = true)
    {
        failed = !ok;
        done = true;
        connection->m_mainloop->signal();
    }
};

// On the loop thread m_loop stays null, so the destructor does not unlock a lock this object never
// took.
PulseConnection::Lock::Lock(PulseConnection &connection)
{
    if (!connection.inMainloopThread()) {
        m_loop = connection.m_mainloop.get();
        m_loop->lock();
    }
}

PulseConnection::Lock::~Lock()
{
    if (m_loop)
        m_loop->unlock();
}

// Takes its own reference, so a context disposed by the connection stays a valid object for this
// holder. A null context gives an empty holder.
PulseConnection::Context::Context(pa_context *context)
    : m_context(context ? pa_context_ref(context) : nullptr)
{
}

PulseConnection::Context::~Context()
{
    if (m_context)
        pa_context_unref(m_context);
}

PulseConnection::Context::Context(Context &&other) noexcept
    : m_context(std::exchange(other.m_context, nullptr))
{
}

// The self check keeps the held reference from being released and then kept as a dangling pointer.
PulseConnection::Context &PulseConnection::Context::operator=(Context &&other) noexcept
{
    if (this != &other) {
        if (m_context)
            pa_context_unref(m_context);
        m_context = std::exchange(other.m_context, nullptr);
    }
    return *this;
}

PulseConnection::PulseConnection(const QString &applicationName)
    : m_applicationName(applicationName)
    , m_mainloop(std::make_unique<PulseLoop>("pulse"))
{
}

// dispose runs under the lock so the state and subscribe callbacks are cleared before the loop
// they run on is destroyed.
PulseConnection::~PulseConnection()
{
    m_mainloop->lock();
    dispose();
    m_mainloop->unlock();
    m_mainloop.reset();
}

// A function-local static: built on first call, and every caller shares that one instance.
std::shared_ptr<PulseConnection> PulseConnection::shared()
{
    static std::shared_ptr<PulseConnection> connection = std::make_shared<PulseConnection>();
    return connection;
}

bool PulseConnection::inMainloopThread() const
{
    return m_mainloop->inThread();
}

bool PulseConnection::isReady() const
{
    return m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

bool PulseConnection::isConnected() const
{
    // Lock needs a non-const connection. isReady reads m_context, which the loop thread may
    // replace, so it must run under the lock.
    Lock lock(const_cast<PulseConnection &>(*this));
    return isReady();
}

PulseConnection::Context PulseConnection::readyContext() const
{
    return isReady() ? Context(m_context) : Context();
}

// Runs on the loop thread on each state change. The signal comes first so a caller waiting in
// connect rechecks the state whatever it now is.
void PulseConnection::onContextState(pa_context *context, void *self)
{
    auto *connection = static_cast<PulseConnection *>(self);
    connection->m_mainloop->signal();
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) {
        // Here rather than in a waiting caller: an attempt whose callers all gave up may still succeed.
        connection->installSubscription(context);
        connection->m_established = true;
        qCInfo(lcPulse) << "connected to audio server" << pa_context_get_server(context);
    } else if (connection->m_established && !PA_CONTEXT_IS_GOOD(state)) {
        connection->m_established = false;
        connection->deliver({ Facility::connection, EventType::removed, PA_INVALID_INDEX });
    }
}

// The callbacks are cleared before the disconnect, so a deliberate dispose announces no loss and
// never calls back into this object.
void PulseConnection::dispose()
{
    if (!m_context)
        return;
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
    pa_context_disconnect(m_context);
    // Whoever still holds it keeps a valid, disconnected object.
    pa_context_unref(std::exchange(m_context, nullptr));
    m_established = false;
}

// Resetting m_waiting is enough for the previous attempt's waiters: they see their attempt number
// no longer matches m_attempts and do not decrement it.
void PulseConnection::beginAttempt()
{
    dispose();
    ++m_attempts;
    m_waiting = 0;
    pa_proplist *props = pa_proplist_new();
    // PA_CONTEXT_NOAUTOSPAWN below means no server is started when none runs. Any failure leaves
    // m_context null and throws.
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "co.velmora.VelmoraCapture");
    m_context = pa_context_new_with_proplist(m_mainloop->api(), m_applicationName.toUtf8().constData(), props);
    pa_proplist_free(props);
    if (!m_context)
        throw PulseError("Couldn't connect to the audio server: out of memory", PA_ERR_INTERNAL);
    pa_context_set_state_callback(m_context, &PulseConnection::onContextState, this);
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        const int error = pa_context_errno(m_context);
        dispose();
        throw PulseError(std::string("Couldn't connect to the audio server: ") + pa_strerror(error), error);
    }
}

// Waits on the loop's condition with the lock released inside wait. It returns on READY and throws
// on timeout, or when an attempt started during this call fails.
void PulseConnection::connect(std::chrono::milliseconds timeout)
{
    if (inMainloopThread())
        throw std::logic_error("PulseConnection::connect called on the audio server's thread");
    Lock lock(*this);
    if (isReady())
        return;
    // Tells attempts begun during this call from those it found under way. Example: with 3 before
    // the call, a failed attempt 3 is retried as attempt 4, and only the failure of attempt 4
    // throws.
    const uint64_t attemptsBefore = m_attempts;

    // A time event wakes the waits below at the deadline.
    struct Deadline
    {
        PulseLoop *loop;
        bool passed = false;
    } deadline { m_mainloop.get() };
    const pa_mainloop_api *api = m_mainloop->api();
    timeval when {};
    // Milliseconds to microseconds: 5000 ms gives 5,000,000 µs added to the current time.
    pa_timeval_add(pa_gettimeofday(&when), pa_usec_t(timeout.count()) * 1000);
    pa_time_event *timer = api->time_new(
        const_cast<pa_mainloop_api *>(api), &when,
        [](pa_mainloop_api *, pa_time_event *, const timeval *, void *userdata) {
            auto *d = static_cast<Deadline *>(userdata);
            d->passed = true;
            d->loop->signal();
        },
        &deadline);
    // Declared after lock and deadline, so it is destroyed first. The time event is then freed
    // while the loop lock is still held and before the Deadline it points to goes away, on every
    // return or throw.
    struct TimerGuard
    {
        const pa_mainloop_api *api;
        pa_time_event *timer;
        ~TimerGuard() { api->time_free(timer); }
    } timerGuard { api, timer };

    for (;;) {
        if (!m_context || !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
            beginAttempt();
        const uint64_t number = m_attempts;
        // Held across the waits, in which another caller may replace the attempt once it has failed.
        const Context attempt(m_context);
        ++m_waiting;
        pa_context_state_t state;
        while ((state = pa_context_get_state(attempt.get())) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state)
            && !deadline.passed)
            m_mainloop->wait();
        // A replaced attempt already had m_waiting reset by beginAttempt, so only a caller of the
        // current attempt decrements it.
        const bool current = number == m_attempts;
        if (current)
            --m_waiting;
        if (state == PA_CONTEXT_READY)
            return;
        if (PA_CONTEXT_IS_GOOD(state)) {
            // Out of time. Callers still waiting keep the attempt and may yet see the server answer;
            // without them it would only hold a socket open that a server which now answers never
            // serves.
            if (current && m_waiting == 0)
                dispose();
            throw PulseError(
                "Couldn't connect to the audio server: " + std::string(pa_strerror(PA_ERR_TIMEOUT)), PA_ERR_TIMEOUT);
        }
        // An attempt that was under way before this call may have met a server since gone; this
        // caller still gets one of its own.
        if (number > attemptsBefore) {
            const int error = pa_context_errno(attempt.get());
            throw PulseError(std::string("Couldn't connect to the audio server: ") + pa_strerror(error), error);
        }
    }
}

// connect takes and releases its own lock, so the ready context is checked again once this call
// holds the lock.
void PulseConnection::runQuery(Query &query, const std::function<pa_operation *(pa_context *)> &start)
{
    if (inMainloopThread())
        throw std::logic_error("blocking audio server query on the audio server's thread");
    connect();
    Lock lock(*this);
    // Lost again between the two locks: the caller learns it like any other loss.
    const Context context = readyContext();
    if (!context)
        throw PulseError("The audio server stopped answering: Connection terminated", PA_ERR_CONNECTIONTERMINATED);
    query.connection = this;
    // start returns the library's operation, or null when it cannot be sent. The lambdas pass
    // &query as userdata.
    pa_operation *operation = start(context.get());
    if (!operation) {
        const int error = pa_context_errno(context.get());
        throw PulseError(std::string("Audio server query failed: ") + pa_strerror(error), error);
    }
    // Stops when the callback has finished, the operation ended without finishing, or the context
    // failed. Each of these wakes the loop through finish or a state change.
    while (!query.done && pa_operation_get_state(operation) == PA_OPERATION_RUNNING
        && PA_CONTEXT_IS_GOOD(pa_context_get_state(context.get())))
        m_mainloop->wait();
    // A failed context has cancelled its operations already; nothing may call back into this frame.
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    // Not done means the operation ended or the context failed first. failed means the callback
    // reported an error or end-of-list below zero.
    if (!query.done || query.failed) {
        const int error = pa_context_errno(context.get());
        throw PulseError(std::string("The audio server stopped answering: ") + pa_strerror(error), error);
    }
}

PulseServerInfo PulseConnection::serverInfo()
{
    Query query;
    // A null info is the library's report of failure, so finish(false) makes runQuery throw.
    runQuery(query, [&](pa_context *context) {
        return pa_context_get_server_info(
            context,
            [](pa_context *, const pa_server_info *info, void *userdata) {
                auto *q = static_cast<Query *>(userdata);
                if (info) {
                    q->server.serverName = pulseText(info->server_name);
                    q->server.serverVersion = pulseText(info->server_version);
                    q->server.defaultSinkName = pulseText(info->default_sink_name);
                    q->server.defaultSourceName = pulseText(info->default_source_name);
                }
                q->finish(info != nullptr);
            },
            &query);
    });
    return query.server;
}

namespace {

// One template serves pa_sink_info and pa_source_info, which share these field names. The
// type-specific fields are set by the callers.
template<typename Info> PulseDeviceInfo deviceFrom(const Info *info)
{
    PulseDeviceInfo device;
    device.index = info->index;
    device.name = pulseText(info->name);
    device.description = pulseText(info->description);
    device.sampleRate = info->sample_spec.rate;
    device.channels = info->sample_spec.channels;
    device.card = info->card;
    device.properties = toPulseProperties(info->proplist);
    return device;
}

} // namespace

std::vector<PulseDeviceInfo> PulseConnection::sinks()
{
    Query query;
    runQuery(query, [&](pa_context *context) {
        return pa_context_get_sink_info_list(
            context,
            [](pa_context *, const pa_sink_info *info, int eol, void *userdata) {
                auto *q = static_cast<Query *>(userdata);
                // eol is positive at the end of the list and negative on error. Entries already
                // collected are discarded when runQuery throws.
                if (eol) {
                    q->finish(eol > 0);
                    return;
                }
                PulseDeviceInfo device = deviceFrom(info);
                device.monitorSourceName = pulseText(info->monitor_source_name);
                q->devices.push_back(std::move(device));
            },
            &query);
    });
    return query.devices;
}

std::vector<PulseDeviceInfo> PulseConnection::sources()
{
    Query query;
    runQuery(query, [&](pa_context *context) {
        return pa_context_get_source_info_list(
            context,
            [](pa_context *, const pa_source_info *info, int eol, void *userdata) {
                auto *q = static_cast<Query *>(userdata);
                if (eol) {
                    q->finish(eol > 0);
                    return;
                }
                PulseDeviceInfo device = deviceFrom(info);
                device.monitorOfSink = info->monitor_of_sink;
                q->devices.push_back(std::move(device));
            },
            &query);
    });
    return query.devices;
}

// Fetches the whole list on each call and returns the first sink with that exact name. It gives
// nullopt when none matches and passes on any PulseError from sinks().
std::optional<PulseDeviceInfo> PulseConnection::sinkByName(const QString &name)
{
    for (auto &device : sinks())
        if (device.name == name)
            return device;
    return std::nullopt;
}

std::optional<PulseDeviceInfo> PulseConnection::sourceByName(const QString &name)
{
    for (auto &device : sources())
        if (device.name == name)
            return device;
    return std::nullopt;
}

std::vector<PulseStreamInfo> PulseConnection::sinkInputs()
{
    Query query;
    runQuery(query, [&](pa_context *context) {
        return pa_context_get_sink_input_info_list(
            context,
            [](pa_context *, const pa_sink_input_info *info, int eol, void *userdata) {
                auto *q = static_cast<Query *>(userdata);
                if (eol) {
                    q->finish(eol > 0);
                    return;
                }
                // Fields follow PulseStreamInfo's order: index, client, device, name, corked,
                // properties.
                q->streams.push_back({ info->index, info->client, info->sink, pulseText(info->name), info->corked != 0,
                    toPulseProperties(info->proplist) });
            },
            &query);
    });
    return query.streams;
}

std::vector<PulseStreamInfo> PulseConnection::sourceOutputs()
{
    Query query;
    runQuery(query, [&](pa_context *context) {
        return pa_context_get_source_output_info_list(
            context,
            [](pa_context *, const pa_source_output_info *info, int eol, void *userdata) {
                auto *q = static_cast<Query *>(userdata);
                if (eol) {
                    q->finish(eol > 0);
                    return;
                }
                q->streams.push_back({ info->index, info->client, info->source, pulseText(info->name),
                    info->corked != 0, toPulseProperties(info->proplist) });
            },
            &query);
    });
    return query.streams;
}

std::map<uint32_t, PulseProperties> PulseConnection::clients()
{
    Query query;
    runQuery(query, [&](pa_context *context) {
        return pa_context_get_client_info_list(
            context,
            [](pa_context *, const pa_client_info *info, int eol, void *userdata) {
                auto *q = static_cast<Query *>(userdata);
                if (eol) {
                    q->finish(eol > 0);
                    return;
                }
                // Keyed by client index; emplace keeps the first entry if an index repeats.
                q->clients.emplace(info->index, toPulseProperties(info->proplist));
            },
            &query);
    });
    return query.clients;
}

// Ids start at 1 and only grow, so an id is never reused after unsubscribe.
uint64_t PulseConnection::subscribe(Subscriber subscriber)
{
    std::lock_guard guard(m_subscribersLock);
    const uint64_t id = m_nextSubscriber++;
    m_subscribers.emplace(id, std::move(subscriber));
    return id;
}

void PulseConnection::unsubscribe(uint64_t id)
{
    std::lock_guard guard(m_subscribersLock);
    m_subscribers.erase(id);
}

// Called on the loop thread whenever a context becomes ready. The subscribe operation is released
// at once: its result is not awaited, and a null operation is not released.
void PulseConnection::installSubscription(pa_context *context)
{
    pa_context_set_subscribe_callback(
        context,
        [](pa_context *context, pa_subscription_event_type_t type, uint32_t index, void *self) {
            onSubscriptionEvent(context, int(type), index, self);
        },
        this);
    const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE
        | PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT | PA_SUBSCRIPTION_MASK_SERVER
        | PA_SUBSCRIPTION_MASK_CARD | PA_SUBSCRIPTION_MASK_CLIENT);
    if (pa_operation *operation = pa_context_subscribe(context, mask, nullptr, nullptr))
        pa_operation_unref(operation);
}

void PulseConnection::onSubscriptionEvent(pa_context *, int rawType, uint32_t index, void *self)
{
    auto *connection = static_cast<PulseConnection *>(self);
    const auto type = pa_subscription_event_type_t(rawType);
    Event event { Facility::other, EventType::changed, index };
    // Facilities not listed stay Facility::other. Event types other than new and remove become
    // changed.
    switch (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
    case PA_SUBSCRIPTION_EVENT_SINK:
        event.facility = Facility::sink;
        break;
    case PA_SUBSCRIPTION_EVENT_SOURCE:
        event.facility = Facility::source;
        break;
    case PA_SUBSCRIPTION_EVENT_SINK_INPUT:
        event.facility = Facility::sinkInput;
        break;
    case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT:
        event.facility = Facility::sourceOutput;
        break;
    case PA_SUBSCRIPTION_EVENT_SERVER:
        event.facility = Facility::server;
        break;
    case PA_SUBSCRIPTION_EVENT_CARD:
        event.facility = Facility::card;
        break;
    case PA_SUBSCRIPTION_EVENT_CLIENT:
        event.facility = Facility::client;
        break;
    default:
        break;
    }
    switch (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) {
    case PA_SUBSCRIPTION_EVENT_NEW:
        event.type = EventType::added;
        break;
    case PA_SUBSCRIPTION_EVENT_REMOVE:
        event.type = EventType::removed;
        break;
    default:
        event.type = EventType::changed;
        break;
    }
    connection->deliver(event);
}

// Subscribers are copied under the mutex and called outside it, so a callback may subscribe or
// unsubscribe without deadlock. One removed during a delivery may still get that event.
void PulseConnection::deliver(const Event &event)
{
    std::vector<Subscriber> subscribers;
    {
        std::lock_guard guard(m_subscribersLock);
        for (auto &[id, fn] : m_subscribers)
            subscribers.push_back(fn);
    }
    for (auto &fn : subscribers)
        fn(event);
}

} // namespace velmora
