#pragma once
// One demo site, one folder tree and one application for a shell test
// process. The folder names are computed once, so they are set before
// anything asks; the demo site writes its engine file where the program
// looks for it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "shell/LarkspurGlobal.h"
#include "shell/UltraGlobalRes.h"
#include "tests/demo/demo_support.h"

class TShellTestEnvironment : public ::testing::Environment {
public:
    // siteArgs: switches for the demo site beside its port, log and engine file.
    explicit TShellTestEnvironment(std::vector<std::string> siteArgs = {}) : siteArgs_(std::move(siteArgs)) {}

    void SetUp() override
    {
        char tmpl[] = "/tmp/sonavi-shell-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        InitAppPaths();
        std::vector<std::string> args = {"--port", "0", "--log", "/dev/null"};
        args.insert(args.end(), siteArgs_.begin(), siteArgs_.end());
        args.insert(args.end(), {"--write-engine", UserDataPath() + "Engines/songtaste.xml"});
        ASSERT_TRUE(site.start(args));
        BeforeApplication();
        static int argc = 1;
        static char name[] = "sonavi-shell-test";
        static char* argv[] = {name, nullptr};
        app = new TApplication(argc, argv);
        EnsureUltraGlobalRes();
        TForm::Create<TfmLarkspurGlobal>(Application);
    }
    void TearDown() override
    {
        site.stop();
        std::filesystem::remove_all(root_);
    }

    demo_test::DemoServer site;
    TApplication* app = nullptr;  // kept to the end of the process

protected:
    // The folders and the site are there; the application is not yet made.
    virtual void BeforeApplication() {}

private:
    std::vector<std::string> siteArgs_;
    std::filesystem::path root_;
};
