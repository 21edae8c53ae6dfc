#pragma once
// Text and system helpers used through their class methods only.

#include <cstdint>
#include <string>

class TUltraText {
public:
    // The value of text by the engine library's integer rule, or def when the
    // text is empty or not a number.
    static int StrToIntDef(const std::string& text, int def);
    // The characters of text, or nullptr when it is empty.
    static const char* PCharOrNil(const std::string& text);
};

class TUltraSysUtils {
public:
    // H:MM:SS text of a duration. unit 0: value in milliseconds; unit 1:
    // value / divisor seconds (18 when the divisor is not positive); other
    // units give 0. Zero seconds give empty text; hours appear when above 0 or
    // when alwaysHours is set.
    static std::string FormatDuration(bool alwaysHours, int unit, int divisor, int64_t value);
    // The platform's path delimiter appended when missing; empty stays empty.
    static std::string IncludeTrailingBackslash(const std::string& path);
    static bool FileCanOpen(const std::string& fileName);
    // head = text before the first separator; text = what follows it. Without
    // a separator head takes the whole text and text becomes empty.
    static void SplitFirst(const std::string& separator, std::string& text, std::string& head);
    // Characters that cannot stand in a file name become spaces. The path
    // delimiter '/' stays: it is this platform's separator.
    static std::string ReplacePathChars(const std::string& text);
    // Creates the folder with its parents. True when the folder exists
    // afterwards.
    static bool ForceDirectoriesEx(const std::string& path);
    static void TrimWorkingSet();
};
