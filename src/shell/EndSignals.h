#pragma once
// SIGTERM, SIGINT and SIGHUP as events of the main loop: the handler only writes the
// signal number to a pipe, and the main thread reads it from there.

#include <QObject>

#include <functional>

#include "platform/rtl/Streams.h"

class QSocketNotifier;

class TEndSignals : public QObject {
public:
    // One per process: the handler writes to this object's pipe.
    TEndSignals();
    ~TEndSignals() override;

    // Runs on the main thread with the signal number.
    std::function<void(int signal)> OnSignal;

private:
    void Drain();

    TFileHandle FRead;
    TFileHandle FWrite;
    QSocketNotifier* FNotifier = nullptr;
};
