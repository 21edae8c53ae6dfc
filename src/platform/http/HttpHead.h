#pragma once
// The parts of a response header the page client and the audio feed act on,
// read one line at a time as libcurl hands the lines over (changes of
// location included, so a status line starts afresh). No libcurl and no Qt:
// it takes any bytes.

#include <cstdint>
#include <string>
#include <string_view>

struct THttpHead {
    enum class TLine { Status, Field, End };

    int32_t StatusCode = 0;  // 0 when the status line has no number
    std::string ReasonPhrase;
    std::string ContentType;
    std::string ContentEncoding;
    int64_t ContentLength = -1;  // -1 when not sent or not a number
    // "Accept-Ranges" lists bytes, or a Content-Range came: a request from a
    // byte offset can be made.
    bool RangesAccepted = false;
    // The whole size after the slash of Content-Range; -1 when "*", not
    // sent or not a positive number.
    int64_t RangeTotal = -1;

    // line: one header line, with or without its line break. End is the
    // blank line that closes a response's header.
    TLine Read(std::string_view line);

private:
    void ReadContentRange(std::string_view value);
};

// Pages come as text: text/*, the XML, JSON and script types, or no type.
bool IsTextType(std::string_view contentType);
