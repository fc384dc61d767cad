#ifndef INTERRUPTWATCHER_H
#define INTERRUPTWATCHER_H

#include <QObject>

class QSocketNotifier;

// Turns SIGINT into a Qt signal of the main thread's event loop. The signal
// handler only writes one byte into a pipe; the event loop reads it and emits
// interrupted(), where logging and quitting are safe.
class InterruptWatcher : public QObject
{
    Q_OBJECT
public:
    explicit InterruptWatcher(QObject* aParent = nullptr);
    ~InterruptWatcher() override;

    // Installs CtrlCHandler for SIGINT; false, with a debug line, when the
    // pipe or the handler could not be set up.
    bool install();

signals:
    void interrupted();

private slots:
    void readPipeSlot();

private:
    QSocketNotifier* iNotifier;
};

// The SIGINT handler: records the request in the pipe and nothing else.
void CtrlCHandler(int aSignal);

#endif // INTERRUPTWATCHER_H
