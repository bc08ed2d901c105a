#pragma once

#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

// A server that answers late: a TCP proxy on 127.0.0.1 and a free port in
// front of another local server, which holds each connection for a while
// before it passes anything on, as a directory does that answers each check
// that much later. It runs on threads of its own, so a test that waits in
// blocking calls does not hold it up, and it stops with the object.
class DelayingProxy
{
public:
    DelayingProxy(quint16 targetPort, int delayMs)
        : m_targetPort(targetPort)
        , m_delayMs(delayMs)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof(address);
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0
            || ::listen(m_listener, 128) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { acceptConnections(); });
    }

    ~DelayingProxy()
    {
        m_stopping = true;
        if (m_acceptor.joinable())
            m_acceptor.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        for (std::thread& connection : m_connections)
            connection.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }

    // 0 when it could not listen.
    quint16 port() const { return m_port; }
    // For the connections accepted from now on.
    void setDelay(int ms) { m_delayMs = ms; }
    // The connections accepted so far, each held for its delay from then.
    int accepted() const { return m_accepted; }

private:
    static constexpr int kPollMs = 50;

    static sockaddr_in loopback(quint16 port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }

    void acceptConnections()
    {
        while (!m_stopping) {
            pollfd ready{m_listener, POLLIN, 0};
            if (::poll(&ready, 1, kPollMs) <= 0)
                continue;
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            const int delayMs = m_delayMs;
            ++m_accepted;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_connections.emplace_back([this, client, delayMs] { pass(client, delayMs); });
        }
    }

    // Holds the client for the delay (what it sends meanwhile waits in its
    // socket), then joins it to the target until either side closes.
    void pass(int client, int delayMs)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
        while (!m_stopping && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const int target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopback(m_targetPort);
        if (!m_stopping && target >= 0
            && ::connect(target, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            pollfd ends[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
            char buffer[16384];
            bool open = true;
            while (open && !m_stopping) {
                if (::poll(ends, 2, kPollMs) <= 0)
                    continue;
                for (int from = 0; from < 2 && open; ++from) {
                    if (!ends[from].revents)
                        continue;
                    const ssize_t got = ::recv(ends[from].fd, buffer, sizeof(buffer), 0);
                    open = got > 0 && ::send(ends[1 - from].fd, buffer, size_t(got), MSG_NOSIGNAL) == got;
                }
            }
        }
        if (target >= 0)
            ::close(target);
        ::close(client);
    }

    const quint16 m_targetPort;
    std::atomic<int> m_delayMs;
    std::atomic<int> m_accepted{0};
    std::atomic_bool m_stopping{false};
    int m_listener = -1;
    quint16 m_port = 0;
    std::mutex m_mutex;
    std::vector<std::thread> m_connections;
    std::thread m_acceptor;
};
