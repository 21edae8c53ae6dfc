#pragma once
// Literals of the windows are written in UTF-8 in the sources; the program
// holds text in the process code page. Main thread or not: no state.

#include <QString>

#include <string>

#include "platform/rtl/QtText.h"

inline QString U8(const char* utf8)
{
    return QString::fromUtf8(utf8);
}
inline std::string Ansi(const char* utf8)
{
    return QStringToAnsi(QString::fromUtf8(utf8));
}
