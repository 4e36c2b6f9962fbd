// The driver loaded in-process (DriverHarness) and a private folder for its images: the fixture
// of the disk I/O tests.
#pragma once
#include <gtest/gtest.h>

#include "testing/DriverHarness.h"
#include "testing/TempFolder.h"

namespace DriverTest {

class DiskFixture : public ::testing::Test {
protected:
    DriverHarness driver;
    QuillonTest::TempFolder dir{"quillon-driver"};
};

} // namespace DriverTest
