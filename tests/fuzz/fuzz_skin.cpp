// Feeds arbitrary text to the skin reader ("Skin.ini") and reads every key
// the theme knows through it.
#include <QGuiApplication>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/skin/SkinData.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Fonts and colours need a GUI application; it lives for the process.
    new QGuiApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TSkinData skin;
    skin.LoadFromText(std::string(reinterpret_cast<const char*>(data), size));
    for (const auto& section : skin.Sections())
        for (const auto& [key, value] : section.Values)
            (void)skin.ReadString(section.Name, key, value);
    return 0;
}
