#include "desktop/TerminationSignals.h"

#include <QSocketNotifier>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::array kEndSignals{SIGTERM, SIGINT, SIGHUP};

// Read by the signal handler: a plain int that is set before the handlers go in.
std::atomic<int> g_signalSocket{-1};
std::array<struct sigaction, kEndSignals.size()> g_previousActions{};

// Only async-signal-safe calls: one byte into the socket, nothing else. A full socket already
// holds a request that has not been taken, so a byte lost then loses nothing.
void OnEndSignal(int signal)
{
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    const int socket = g_signalSocket.load();
    if (socket >= 0 && write(socket, &byte, 1) < 0) {
        // Nothing a handler could do about it.
    }
    errno = saved;
}

}  // namespace

CTerminationSignals::CTerminationSignals(std::function<void()> onRequest) : m_onRequest(std::move(onRequest))
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_sockets) != 0)
        return;
    fcntl(m_sockets[1], F_SETFL, O_NONBLOCK);
    fcntl(m_sockets[0], F_SETFL, O_NONBLOCK);
    m_notifier = new QSocketNotifier(m_sockets[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { TakeSignals(); });
    g_signalSocket.store(m_sockets[1]);

    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;   // the workers' reads and writes are not to fail with EINTR
    for (std::size_t i = 0; i < kEndSignals.size(); ++i)
        sigaction(kEndSignals[i], &action, &g_previousActions[i]);
}

CTerminationSignals::~CTerminationSignals()
{
    if (m_sockets[0] < 0)
        return;
    for (std::size_t i = 0; i < kEndSignals.size(); ++i)
        sigaction(kEndSignals[i], &g_previousActions[i], nullptr);
    g_signalSocket.store(-1);
    delete m_notifier;
    close(m_sockets[0]);
    close(m_sockets[1]);
}

void CTerminationSignals::TakeSignals()
{
    char bytes[16];
    while (read(m_sockets[0], bytes, sizeof bytes) > 0) {
    }
    m_onRequest();
}
