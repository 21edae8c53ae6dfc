/*
 * Turns end signals into main-loop events through a pipe. The handler writes the signal number as
 * one byte to the non-blocking write end. A socket notifier on the read end calls Drain on the
 * main thread, which reads every pending byte and hands each one to OnSignal. gWriteFd also marks
 * that a watcher exists, and that allows only one.
 */
#include "shell/EndSignals.h"

#include <QSocketNotifier>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform/rtl/Exception.h"

namespace {

// Read only by the handler; a signal handler can reach nothing else.
volatile sig_atomic_t gWriteFd = -1;

void OnEndSignal(int sig)
{
    // write may change errno, and the interrupted code may be about to read it.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    if (gWriteFd >= 0) {
        const ssize_t n = ::write(gWriteFd, &byte, 1);
        (void)n;  // a full pipe already holds a pending end
    }
    errno = saved;
}

}  // namespace

TEndSignals::TEndSignals()
{
    int fds[2];
    // Checked before pipe2, so a second watcher throws without making a pipe.
    if (gWriteFd >= 0)
        throw EInvalidOperation("Only one end-signal watcher may exist");
    // Non-blocking, so the handler never waits on a full pipe. Drain's read loop also ends once
    // the pipe is empty, instead of blocking.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw EOSError("pipe2 for the end signals", errno);
    FRead = TFileHandle(fds[0]);
    FWrite = TFileHandle(fds[1]);
    gWriteFd = FWrite.Get();
    FNotifier = new QSocketNotifier(FRead.Get(), QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, [this] { Drain(); });
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by these signals are restarted rather than failing.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

TEndSignals::~TEndSignals()
{
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    // From here on, a signal that arrives writes nothing.
    gWriteFd = -1;
}

void TEndSignals::Drain()
{
    unsigned char byte = 0;
    while (::read(FRead.Get(), &byte, 1) == 1)
        if (OnSignal)
            OnSignal(byte);
}
