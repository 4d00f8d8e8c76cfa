// The offscreen Qt application of an in-process panel test: made before the first test and destroyed after
// the last one, while Qt's own process-wide objects still exist (a static one would go after them).
#pragma once

#include "RetopologyComponent.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace retopologytest {

class QtEnvironment final : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!std::getenv("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "retopology_panel_tests";
        static char* argv[] = {name, nullptr};
        mApp = std::make_unique<QApplication>(argc, argv);
        // What the library builds when it loads: the interface and block descriptors.
        GetRetopologyInterfaceDesc();
        GetRetopologyParamsDesc();
    }
    void TearDown() override { mApp.reset(); }

private:
    std::unique_ptr<QApplication> mApp;
};

} // namespace retopologytest
