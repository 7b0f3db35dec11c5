#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;

// SIGTERM, SIGHUP and SIGINT (the session ending, a supervisor stopping the program, Ctrl+C)
// become a notice in the event loop instead of ending the process where it stands. The engine
// writes the logins made in a run to disk only while it shuts down, so the program must still
// end in order: the browser and its profile first, then the engine. A second signal of the same
// kind ends the process at once, for a shutdown that does not end.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    // One at a time in a process: the handlers are process-wide.
    explicit TerminationSignals(QObject* parent = nullptr);
    // Gives the signals their default effect back.
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // False when the handlers could not be put in place (another instance, no pipe): the
    // signals then keep their default effect.
    bool installed() const { return m_notifier != nullptr; }

Q_SIGNALS:
    // Once, for the first signal that arrived.
    void received(int signalNumber);

private:
    void onReadable();

    std::unique_ptr<QSocketNotifier> m_notifier;
    int m_readEnd = -1;
    bool m_reported = false;
};
