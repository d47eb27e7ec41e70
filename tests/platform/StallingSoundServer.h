/*
 * Test helpers that put audio clients in front of a sound server that misbehaves.
 * StallingSoundServer binds a Unix socket in a temporary folder, and one serving thread polls it
 * together with an eventfd. Each accepted connection goes into a held list, where it is left
 * silent, closed once its hold time passes, or, after release, handed to two pump threads that
 * copy bytes to the real server. release, handOver and the destructor write to the eventfd so that
 * a blocked poll wakes up, and stopServing joins that thread before the held descriptors and the
 * listener are closed. PulseServerForScope sets PULSE_SERVER and a client config with shared
 * memory turned off, and restores both variables on destruction.
 */
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmora::test {

/// A sound server's socket that accepts every connection and then, by its behaviour, never answers,
/// closes each connection a moment after accepting it, or holds each until released and from then on
/// relays it to the real server (the one PULSE_SERVER or the runtime folder named when it was made).
/// The relay passes bytes only: its clients must keep audio out of shared memory, whose descriptors
/// travel beside the bytes (PulseServerForScope does that).
class StallingSoundServer
{
public:
    enum class Behaviour { silent, closing, late };

    // Members are initialised in declaration order, so m_dir exists before m_path is built from
    // it. m_upstream is read from the environment once, here.
    explicit StallingSoundServer(Behaviour behaviour, std::chrono::milliseconds hold = std::chrono::milliseconds(100))
        : m_behaviour(behaviour)
        , m_hold(hold)
        , m_upstream(realServerPath())
        , m_path(m_dir.filePath(QStringLiteral("native")).toUtf8())
    {
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = addressOf(m_path);
        // A path that does not fit in sun_path would be truncated by addressOf, so it is rejected.
        // On any failure no thread starts and isListening reports false.
        if (m_listener < 0 || m_path.size() >= int(sizeof(address.sun_path))
            || ::bind(m_listener, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0
            || ::listen(m_listener, 64) != 0)
            return;
        m_wake = ::eventfd(0, EFD_CLOEXEC);
        m_thread = std::thread([this] { serve(); });
    }

    ~StallingSoundServer()
    {
        // Stopping first means the serving thread can no longer call relay, which appends to
        // m_relayed and m_pumps while they are walked below.
        stopServing();
        std::lock_guard guard(m_lock);
        // shutdown rather than close makes each pump's blocked recv return 0 so its thread ends.
        // The descriptors are closed only after the joins, so no pump touches a reused number.
        for (const int fd : m_relayed)
            ::shutdown(fd, SHUT_RDWR);
        for (std::thread &pump : m_pumps)
            pump.join();
        for (const int fd : m_relayed)
            ::close(fd);
        if (m_wake >= 0)
            ::close(m_wake);
    }

    StallingSoundServer(const StallingSoundServer &) = delete;
    StallingSoundServer &operator=(const StallingSoundServer &) = delete;

    bool isListening() const { return m_thread.joinable(); }
    QByteArray address() const { return "unix:" + m_path; }
    /// Connections accepted so far.
    int accepted() const { return m_accepted.load(); }
    /// late: every connection held so far, and every later one, is answered by the real server.
    void release()
    {
        m_released = true;
        poke();
    }
    /// The stalled server goes away, hanging up on every connection it holds, and the real server takes
    /// its address, as after a restart.
    void handOver()
    {
        // Connections already relayed keep running. Only the listener and the held connections are
        // closed.
        stopServing();
        ::unlink(m_path.constData());
        m_handedOver = ::symlink(m_upstream.constData(), m_path.constData()) == 0;
    }
    bool isHandedOver() const { return m_handedOver; }

private:
    struct Held
    {
        int fd;
        std::chrono::steady_clock::time_point since;
    };

    static QByteArray realServerPath()
    {
        const QByteArray configured = qgetenv("PULSE_SERVER");
        // For example, "unix:/run/a/native" gives "/run/a/native". Any other form falls back to
        // the runtime folder's default socket.
        if (configured.startsWith("unix:"))
            return configured.mid(5);
        return qgetenv("XDG_RUNTIME_DIR") + "/pulse/native";
    }

    static sockaddr_un addressOf(const QByteArray &path)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // The value-initialised struct keeps the last byte zero, so the path is always terminated.
        std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
        return address;
    }

    void stopServing()
    {
        // The flag is set before poke so the woken loop sees it at its next check. m_held belongs
        // to the serving thread, so it is cleared only after the join.
        m_stopping = true;
        poke();
        if (m_thread.joinable())
            m_thread.join();
        for (const Held &held : m_held)
            ::close(held.fd);
        m_held.clear();
        // std::exchange leaves -1 behind, so the second call (handOver, then the destructor)
        // closes nothing twice.
        if (m_listener >= 0)
            ::close(std::exchange(m_listener, -1));
    }

    void poke()
    {
        if (m_wake >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof(one));
        }
    }

    void serve()
    {
        while (!m_stopping) {
            // -1 blocks until a connection or a poke arrives. In closing mode the wait ends when
            // the oldest connection is due. With a 100 ms hold and an accept 30 ms ago, the wait
            // is 70. If it is overdue, the wait is 0.
            int wait = -1;
            if (m_behaviour == Behaviour::closing && !m_held.empty()) {
                const auto due = m_held.front().since + m_hold - std::chrono::steady_clock::now();
                wait = int(std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(due).count()));
            }
            pollfd fds[2] = { { m_listener, POLLIN, 0 }, { m_wake, POLLIN, 0 } };
            // A failed poll, for example one interrupted by a signal, is simply retried.
            if (::poll(fds, 2, wait) < 0)
                continue;
            if (fds[1].revents & POLLIN) {
                uint64_t count = 0;
                // Draining the counter stops the next poll from returning at once.
                [[maybe_unused]] const auto read = ::read(m_wake, &count, sizeof(count));
            }
            if (fds[0].revents & POLLIN) {
                const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    ++m_accepted;
                    m_held.push_back({ fd, std::chrono::steady_clock::now() });
                }
            }
            if (m_behaviour == Behaviour::closing) {
                const auto now = std::chrono::steady_clock::now();
                // Connections are appended in accept order, so only the front can be due first.
                while (!m_held.empty() && m_held.front().since + m_hold <= now) {
                    ::close(m_held.front().fd);
                    m_held.erase(m_held.begin());
                }
            }
            // This runs after the accept, so a connection accepted in the same pass is relayed
            // too.
            if (m_behaviour == Behaviour::late && m_released) {
                for (const Held &held : m_held)
                    relay(held.fd);
                m_held.clear();
            }
        }
    }

    void relay(int client)
    {
        const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = addressOf(m_upstream);
        std::lock_guard guard(m_lock);
        // The client is recorded even when connecting upstream fails, so the destructor still
        // closes it. The shutdown shows it a hang-up.
        m_relayed.push_back(client);
        if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
            ::shutdown(client, SHUT_RDWR);
            if (server >= 0)
                ::close(server);
            return;
        }
        m_relayed.push_back(server);
        // Two threads per connection, one for each direction, each capturing the descriptor pair
        // by value.
        m_pumps.emplace_back([client, server] { pump(client, server); });
        m_pumps.emplace_back([client, server] { pump(server, client); });
    }

    static void pump(int from, int to)
    {
        char buffer[65536];
        for (;;) {
            // 0 means the peer finished or the destructor shut the socket down. Shutting down `to`
            // afterwards also ends the opposite pump.
            const ssize_t got = ::recv(from, buffer, sizeof(buffer), 0);
            if (got <= 0)
                break;
            for (ssize_t sent = 0; sent < got;) {
                // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
                const ssize_t step = ::send(to, buffer + sent, size_t(got - sent), MSG_NOSIGNAL);
                if (step <= 0) {
                    ::shutdown(from, SHUT_RDWR);
                    return;
                }
                sent += step;
            }
        }
        ::shutdown(to, SHUT_RDWR);
    }

    const Behaviour m_behaviour;
    const std::chrono::milliseconds m_hold;
    const QByteArray m_upstream;
    QTemporaryDir m_dir;
    const QByteArray m_path;
    int m_listener = -1;
    int m_wake = -1;
    std::atomic<bool> m_stopping = false;
    std::atomic<bool> m_released = false;
    std::atomic<int> m_accepted = 0;
    bool m_handedOver = false;
    // The serving thread's own.
    std::vector<Held> m_held;
    std::thread m_thread;
    // Guards m_relayed and m_pumps, which relay fills on the serving thread and the destructor
    // walks.
    std::mutex m_lock;
    std::vector<int> m_relayed;
    std::vector<std::thread> m_pumps;
};

/// Points the audio clients made in its scope at a server's address, with audio kept out of shared memory.
class PulseServerForScope
{
public:
    // Whether each variable was set is kept apart from its value, so an empty variable and an
    // unset one are restored differently.
    explicit PulseServerForScope(const QByteArray &address)
        : m_saved(qgetenv("PULSE_SERVER"))
        , m_hadSaved(qEnvironmentVariableIsSet("PULSE_SERVER"))
        , m_savedConfig(qgetenv("PULSE_CLIENTCONFIG"))
        , m_hadSavedConfig(qEnvironmentVariableIsSet("PULSE_CLIENTCONFIG"))
    {
        QFile config(m_dir.filePath(QStringLiteral("client.conf")));
        // If the file cannot be written, PULSE_CLIENTCONFIG still names its path.
        if (config.open(QIODevice::WriteOnly))
            config.write("enable-shm = no\n");
        qputenv("PULSE_CLIENTCONFIG", config.fileName().toUtf8());
        qputenv("PULSE_SERVER", address);
    }
    ~PulseServerForScope()
    {
        restore("PULSE_SERVER", m_saved, m_hadSaved);
        restore("PULSE_CLIENTCONFIG", m_savedConfig, m_hadSavedConfig);
    }
    PulseServerForScope(const PulseServerForScope &) = delete;
    PulseServerForScope &operator=(const PulseServerForScope &) = delete;

private:
    static void restore(const char *name, const QByteArray &value, bool wasSet)
    {
        if (wasSet)
            qputenv(name, value);
        else
            qunsetenv(name);
    }

    // The folder holds the config file for the whole scope. It is removed only after the
    // destructor body has restored the variables.
    QTemporaryDir m_dir;
    QByteArray m_saved;
    bool m_hadSaved;
    QByteArray m_savedConfig;
    bool m_hadSavedConfig;
};

} // namespace velmora::test
