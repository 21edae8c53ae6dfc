#pragma once
// One QApplication per test process, made on first use and taken down after
// the last test: among the exit-time destructors Qt's own globals may already
// be gone, and tearing it down there crashes a process whose tests passed.
#include <gtest/gtest.h>

#include <QApplication>

inline QApplication& TestApplication(const char* name)
{
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(name), nullptr};
    static QApplication* app = [] {
        auto* made = new QApplication(argc, argv);
        struct TearDownApp : ::testing::Environment {
            explicit TearDownApp(QApplication* a) : app(a) {}
            void TearDown() override { delete app; }
            QApplication* app;
        };
        ::testing::AddGlobalTestEnvironment(new TearDownApp(made));
        return made;
    }();
    return *app;
}
