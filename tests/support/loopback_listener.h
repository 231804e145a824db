#pragma once

// A listening TCP socket on a free loopback port, for tests that speak to the plugin without
// an HTTP library: what reaches the port, byte for byte, and what goes back.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace test {

class LoopbackListener
{
public:
    LoopbackListener()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), size) != 0
            || ::listen(m_socket, kBacklog) != 0
            || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        {
            return;
        }
        m_port = ntohs(address.sin_port);
    }

    ~LoopbackListener()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }

    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    /** 0 when the port could not be made to listen. */
    int port() const { return m_port; }
    /** For a poll of the caller's own. */
    int descriptor() const { return m_socket; }

    /** True while a connection waits to be accepted. */
    bool connectionWaiting(int timeoutMs = 0) const
    {
        pollfd entry{m_socket, POLLIN, 0};
        return ::poll(&entry, 1, timeoutMs) > 0 && (entry.revents & POLLIN) != 0;
    }

    /**
     * The next connection, waited for at most `timeoutMs`, with `flags` of accept4(); -1 without
     * one. The caller closes it.
     */
    int accept(int timeoutMs, int flags = SOCK_CLOEXEC) const
    {
        return connectionWaiting(timeoutMs) ? ::accept4(m_socket, nullptr, nullptr, flags) : -1;
    }

private:
    static constexpr int kBacklog = 16;
    int m_socket = -1;
    int m_port = 0;
};

} // namespace test
