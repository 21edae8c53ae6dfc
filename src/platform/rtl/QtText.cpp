/*
 * Bridges QString and the program's code-page byte strings by going through UTF-16, whose code
 * units QChar shares.
 */
#include "platform/rtl/QtText.h"

#include "platform/rtl/CodePage.h"

QString AnsiToQString(std::string_view text)
{
    return WideToQString(AnsiToWide(text));
}

std::string QStringToAnsi(const QString& text)
{
    return WideToAnsi(QStringToWide(text));
}

QString WideToQString(std::u16string_view text)
{
    // Both sides use the same 16-bit units, so no conversion happens.
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

std::u16string QStringToWide(const QString& text)
{
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}
