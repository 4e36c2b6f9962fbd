// The real quillon40 under a private root, with a client of its control socket: the fixture of
// the daemon's tests. Skips without root or FUSE. Built into the test programs that start the
// driver (QUILLON40_PROGRAM).
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testing/DaemonClient.h"
#include "testing/TempFolder.h"

namespace DriverTest {

class DaemonFixture : public ::testing::Test {
protected:
    explicit DaemonFixture(const std::string& prefix = "quillon-daemon") : root(prefix), daemon(root.Path()) {}

    void SetUp() override
    {
        if (auto reason = FuseUnavailableReason())
            GTEST_SKIP() << "FUSE integration test: " << *reason;
    }

    // Starts the daemon and connects the client (use in ASSERT_NO_FATAL_FAILURE).
    void StartDaemon()
    {
        ASSERT_TRUE(daemon.Start(QUILLON40_PROGRAM));
        client = ConnectWhenAdmitted(daemon.ControlPath());
        ASSERT_TRUE(client);
    }

    QuillonTest::TempFolder root;
    Daemon daemon;
    std::unique_ptr<ControlClient> client;
};

} // namespace DriverTest
