// A test of what a user starts from the installation on the private desktop:
// skipped without a desktop or a display for GTK, the root registered as
// scripts/setup registers it, the component hosts it started ended after.
// A fixture that does more in SetUp returns when this one skipped or failed.
#pragma once
#include "component_host.h"
#include "comtest.h"
#include "desktop.h"
#include "installation.h"
#include "webview.h"

namespace qv::test {

class InstalledDesktopTest : public ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        if (!Desktop::Current() || !Desktop::Current()->missing().empty()) GTEST_SKIP() << "no desktop";
        if (!InitGtk()) GTEST_SKIP() << "no display for GTK";
        ASSERT_TRUE(Install(root() + "/install.out"));
    }
    void TearDown() override {
        EndComponentHosts();
        ComTest::TearDown();
    }
};

}  // namespace qv::test
