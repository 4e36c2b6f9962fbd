// A private system root for one test: a temporary directory, removed afterwards.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/kernel/ObjectNamespace.h"
#include "testing/TempFolder.h"

namespace KernelTest {

class KernelRoot {
public:
    KernelRoot() : folder_("quillon-kernel"), path_(folder_.Path())
    {
        std::filesystem::create_directories(path_ / "run/quillon/Device");
        std::filesystem::create_directories(path_ / "run/quillon/DosDevices");
        Kernel::SetSystemRoot(path_);
    }
    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path Namespace() const { return path_ / "run/quillon"; }

private:
    QuillonTest::TempFolder folder_;
    std::filesystem::path path_;
};

} // namespace KernelTest
