#include "Platform/PulseConnection.h"

#include "Platform/Log.h"
#include "Platform/PulseLoop.h"

#include <pulse/pulseaudio.h>

namespace velmora {

PulseProperties toPulseProperties(const pa_proplist *list)
{
    PulseProperties result;
    if (!list)
        return result;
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

namespace {

} // namespace

struct PulseConnection::Query
{
    PulseConnection *connection = nullptr;
    bool done = false;
    std::vector<PulseDeviceInfo> devices;
    std::vector<PulseStreamInfo> streams;
    std::map<uint32_t, PulseProperties> clients;
    PulseServerInfo server;

    void finish()
    {
        done = true;
        connection->m_mainloop->signal();
    }
};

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

PulseConnection::PulseConnection(const QString &applicationName)
    : m_applicationName(applicationName)
    , m_mainloop(std::make_unique<PulseLoop>("pulse"))
{
}

PulseConnection::~PulseConnection()
{
    m_mainloop->lock();
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    m_mainloop->unlock();
    m_mainloop.reset();
}

std::shared_ptr<PulseConnection> PulseConnection::shared()
{
    static std::shared_ptr<PulseConnection> connection = std::make_shared<PulseConnection>();
    return connection;
}

bool PulseConnection::inMainloopThread() const
{
    return m_mainloop->inThread();
}

bool PulseConnection::isConnected() const
{
    Lock lock(const_cast<PulseConnection &>(*this));
    return m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

void PulseConnection::onContextState(pa_context *context, void *self)
{
    auto *connection = static_cast<PulseConnection *>(self);
    connection->m_mainloop->signal();
    if (connection->m_established && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
        connection->m_established = false;
        connection->deliver({ Facility::connection, EventType::removed, PA_INVALID_INDEX });
    }
}

void PulseConnection::connect(std::chrono::milliseconds timeout)
{
    if (inMainloopThread())
        throw std::logic_error("PulseConnection::connect called on the audio server's thread");
    Lock lock(*this);
    if (m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY)
        return;
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
    }
    m_established = false;
    pa_proplist *props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "co.velmora.VelmoraCapture");
    m_context = pa_context_new_with_proplist(m_mainloop->api(), m_applicationName.toUtf8().constData(), props);
    pa_proplist_free(props);
    pa_context_set_state_callback(m_context, &PulseConnection::onContextState, this);
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        const int error = pa_context_errno(m_context);
        throw PulseError(std::string("Couldn't connect to the audio server: ") + pa_strerror(error), error);
    }

    // A time event wakes the wait below at the deadline.
    struct Deadline
    {
        PulseLoop *loop;
        bool passed = false;
    } deadline { m_mainloop.get() };
    const pa_mainloop_api *api = m_mainloop->api();
    timeval when {};
    pa_timeval_add(pa_gettimeofday(&when), pa_usec_t(timeout.count()) * 1000);
    pa_time_event *timer = api->time_new(
        const_cast<pa_mainloop_api *>(api), &when,
        [](pa_mainloop_api *, pa_time_event *, const timeval *, void *userdata) {
            auto *d = static_cast<Deadline *>(userdata);
            d->passed = true;
            d->loop->signal();
        },
        &deadline);

    pa_context_state_t state;
    while (
        (state = pa_context_get_state(m_context)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state) && !deadline.passed)
        m_mainloop->wait();
    api->time_free(timer);

    if (state != PA_CONTEXT_READY) {
        const int error = deadline.passed ? PA_ERR_TIMEOUT : pa_context_errno(m_context);
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
        throw PulseError(std::string("Couldn't connect to the audio server: ") + pa_strerror(error), error);
    }
    installSubscription();
    m_established = true;
    qCInfo(lcPulse) << "connected to audio server" << pa_context_get_server(m_context);
}

void PulseConnection::ensureConnected()
{
    if (!isConnected())
        connect();
}

void PulseConnection::runQuery(Query &query, const std::function<pa_operation *()> &start)
{
    if (inMainloopThread())
        throw std::logic_error("blocking audio server query on the audio server's thread");
    ensureConnected();
    Lock lock(*this);
    query.connection = this;
    pa_operation *operation = start();
    if (!operation) {
        const int error = pa_context_errno(m_context);
        throw PulseError(std::string("Audio server query failed: ") + pa_strerror(error), error);
    }
    while (!query.done && pa_operation_get_state(operation) == PA_OPERATION_RUNNING
        && PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
        m_mainloop->wait();
    pa_operation_unref(operation);
    if (!query.done) {
        const int error = pa_context_errno(m_context);
        throw PulseError(std::string("The audio server stopped answering: ") + pa_strerror(error), error);
    }
}

PulseServerInfo PulseConnection::serverInfo()
{
    Query query;
    runQuery(query, [&] {
        return pa_context_get_server_info(
            m_context,
            [](pa_context *, const pa_server_info *info, void *userdata) {
                auto *q = static_cast<Query *>(userdata);
                if (info) {
                    q->server.serverName = pulseText(info->server_name);
                    q->server.serverVersion = pulseText(info->server_version);
                    q->server.defaultSinkName = pulseText(info->default_sink_name);
                    q->server.defaultSourceName = pulseText(info->default_source_name);
                }
                q->finish();
            },
            &query);
    });
    return query.server;
}

namespace {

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
    runQuery(query, [&] {
        return pa_context_get_sink_info_list(
            m_context,
            [](pa_context *, const pa_sink_info *info, int eol, void *userdata) {
                auto *q = static_cast<Query *>(userdata);
                if (eol) {
                    q->finish();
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
    runQuery(query, [&] {
        return pa_context_get_source_info_list(
            m_context,
            [](pa_context *, const pa_source_info *info, int eol, void *userdata) {
                auto *q = static_cast<Query *>(userdata);
                if (eol) {
                    q->finish();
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
    runQuery(query, [&] {
        return pa_context_get_sink_input_info_list(
            m_context,
            [](pa_context *, const pa_sink_input_info *info, int eol, void *userdata) {
                auto *q = static_cast<Query *>(userdata);
                if (eol) {
                    q->finish();
                    return;
                }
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
    runQuery(query, [&] {
        return pa_context_get_source_output_info_list(
            m_context,
            [](pa_context *, const pa_source_output_info *info, int eol, void *userdata) {
                auto *q = static_cast<Query *>(userdata);
                if (eol) {
                    q->finish();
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
    runQuery(query, [&] {
        return pa_context_get_client_info_list(
            m_context,
            [](pa_context *, const pa_client_info *info, int eol, void *userdata) {
                auto *q = static_cast<Query *>(userdata);
                if (eol) {
                    q->finish();
                    return;
                }
                q->clients.emplace(info->index, toPulseProperties(info->proplist));
            },
            &query);
    });
    return query.clients;
}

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

void PulseConnection::installSubscription()
{
    pa_context_set_subscribe_callback(
        m_context,
        [](pa_context *context, pa_subscription_event_type_t type, uint32_t index, void *self) {
            onSubscriptionEvent(context, int(type), index, self);
        },
        this);
    const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE
        | PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT | PA_SUBSCRIPTION_MASK_SERVER
        | PA_SUBSCRIPTION_MASK_CARD | PA_SUBSCRIPTION_MASK_CLIENT);
    if (pa_operation *operation = pa_context_subscribe(m_context, mask, nullptr, nullptr))
        pa_operation_unref(operation);
}

void PulseConnection::onSubscriptionEvent(pa_context *, int rawType, uint32_t index, void *self)
{
    auto *connection = static_cast<PulseConnection *>(self);
    const auto type = pa_subscription_event_type_t(rawType);
    Event event { Facility::other, EventType::changed, index };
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
