/*
 * Carries SIGINT from signal context to the event loop through a pipe in file-scope variables,
 * because a plain signal handler receives no object. The pipe and its notifier must exist before
 * the handler is registered. All watchers would share that one pipe, so only one may be installed
 * at a time.
 */
#include "interruptwatcher.h"

#include <QDebug>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Read end and write end; -1 while no watcher is installed.
int sPipe[2] = {-1, -1};
} // namespace

void CtrlCHandler(int aSignal)
{
    (void)aSignal;
    // Only async-signal-safe calls here: no log line, no Qt, no lock.
    int const savedErrno = errno;
    char const byte = 1;
    if (sPipe[1] != -1) {
        ssize_t const written = write(sPipe[1], &byte, 1);
        (void)written; // A full pipe already holds a request.
    }
    // write() may change errno, which the interrupted code may be about to test.
    errno = savedErrno;
}

InterruptWatcher::InterruptWatcher(QObject* aParent) : QObject(aParent), iNotifier(nullptr) {}

InterruptWatcher::~InterruptWatcher()
{
    if (iNotifier) {
        // The handler goes first, so a late SIGINT cannot write to a closed or reused descriptor.
        std::signal(SIGINT, SIG_DFL);
        delete iNotifier;
        close(sPipe[0]);
        close(sPipe[1]);
        sPipe[0] = sPipe[1] = -1;
    }
}

bool InterruptWatcher::install()
{
    if (iNotifier)
        return true;
    // Non-blocking ends matter twice: a full pipe cannot stall the handler, and the draining read
    // loop ends once the pipe is empty.
    if (pipe2(sPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qDebug() << "InterruptWatcher: no pipe for SIGINT:" << strerror(errno);
        sPipe[0] = sPipe[1] = -1;
        return false;
    }
    iNotifier = new QSocketNotifier(sPipe[0], QSocketNotifier::Read, this);
    connect(iNotifier, &QSocketNotifier::activated, this, &InterruptWatcher::readPipeSlot);

    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = CtrlCHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGINT, &action, nullptr) != 0) {
        qDebug() << "InterruptWatcher: cannot install the SIGINT handler:" << strerror(errno);
        return false;
    }
    return true;
}

void InterruptWatcher::readPipeSlot()
{
    char bytes[64];
    // Three signals that arrive before the loop runs are drained together and give one
    // interrupted().
    while (read(sPipe[0], bytes, sizeof(bytes)) > 0) {
    }
    emit interrupted();
}
