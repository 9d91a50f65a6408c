// The requests to end the program that come as signals: SIGTERM (logout, shutdown, `kill`),
// SIGINT (Ctrl+C in the terminal that started it) and SIGHUP (that terminal closing). Their
// default action would end the process at once and leave an encode's file without its index;
// here each one becomes a call on the GUI thread instead, so the program can end the way its
// close box does.
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

class CTerminationSignals : public QObject {
public:
    // `onRequest` runs on the thread that constructs this, once per signal received. One
    // instance at a time; the handlers in place before are put back when it is destroyed.
    explicit CTerminationSignals(std::function<void()> onRequest);
    ~CTerminationSignals() override;
    CTerminationSignals(const CTerminationSignals&) = delete;
    CTerminationSignals& operator=(const CTerminationSignals&) = delete;

private:
    void TakeSignals();

    std::function<void()> m_onRequest;
    int m_sockets[2] = {-1, -1};   // the handler writes one byte into [1]; [0] is watched
    QSocketNotifier* m_notifier = nullptr;
};
