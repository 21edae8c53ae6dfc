#pragma once
// The application object's services that code below the windows needs:
// its standard error handler and its "terminating" flag. The TApplication
// stand-in installs itself here when it is created; until then errors go
// to the diagnostic log and the application never counts as terminating.
// Everything here is safe from any thread.

#include <exception>
#include <functional>

using TApplicationErrorHandler = std::function<void(const std::exception&)>;

// Installs the handler and returns the previous one (empty: the default,
// which writes the error's message to the log with logging::Error).
TApplicationErrorHandler SetApplicationErrorHandler(TApplicationErrorHandler handler);

// Hands an error to the application's standard error handler (the VCL's
// Application.HandleException). Never throws: an error raised by the
// handler itself is logged.
void HandleApplicationException(const std::exception& error);
// The same for the exception being handled; call inside catch (...). An
// exception that is not a std::exception is reported as "Unknown error".
void HandleCurrentException();

// Set by TApplication.Terminate; read by timers that stop working when the
// program ends.
void SetApplicationTerminated(bool terminated);
bool ApplicationTerminated();
