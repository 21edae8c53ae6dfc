#pragma once
// Errors are exceptions carrying a message. The message is a byte string in
// the process code page, so Chinese text passes through unchanged.

#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : FMessage(std::move(message)) {}

    const std::string& Message() const noexcept { return FMessage; }
    void SetMessage(std::string message) { FMessage = std::move(message); }
    const char* what() const noexcept override { return FMessage.c_str(); }

private:
    std::string FMessage;
};

#define SONAVI_EXCEPTION(Name, Base)                                                                                   \
    class Name : public Base {                                                                                         \
    public:                                                                                                            \
        using Base::Base;                                                                                              \
    }

SONAVI_EXCEPTION(EConvertError, Exception);
SONAVI_EXCEPTION(EListError, Exception);
SONAVI_EXCEPTION(EStringListError, EListError);
SONAVI_EXCEPTION(EInvalidOperation, Exception);
SONAVI_EXCEPTION(EComponentError, Exception);
SONAVI_EXCEPTION(EPropertyError, Exception);
SONAVI_EXCEPTION(EPropertyConvertError, EPropertyError);
SONAVI_EXCEPTION(EVariantError, Exception);
SONAVI_EXCEPTION(EStreamError, Exception);
SONAVI_EXCEPTION(EFCreateError, EStreamError);
SONAVI_EXCEPTION(EFOpenError, EStreamError);
SONAVI_EXCEPTION(EReadError, EStreamError);
SONAVI_EXCEPTION(EWriteError, EStreamError);

// An operating-system call failed; ErrorCode() is its errno.
class EOSError : public Exception {
public:
    EOSError(std::string message, int errorCode) : Exception(std::move(message)), FErrorCode(errorCode) {}
    int ErrorCode() const noexcept { return FErrorCode; }

private:
    int FErrorCode;
};

// The system's text for an errno value.
std::string SysErrorMessage(int errorCode);

// Raises EOSError for errno with "what: strerror" as the message.
[[noreturn]] void RaiseLastOSError(const std::string& what, int errorCode);
