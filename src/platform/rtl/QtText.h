#pragma once
// Qt's text is UTF-16; ours is the process code page. Only code that already
// links Qt (target sonavi_platform_qt) includes this.

#include <QString>

#include <string>
#include <string_view>

QString AnsiToQString(std::string_view text);
std::string QStringToAnsi(const QString& text);
QString WideToQString(std::u16string_view text);
std::u16string QStringToWide(const QString& text);
