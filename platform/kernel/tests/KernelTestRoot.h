// A private system root for one test: a temporary directory, removed afterwards.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/kernel/ObjectNamespace.h"
#include "testing/TempFolder.h"

namespace KernelTest {

class KernelRoot {
public:
    KernelRoot() : m_folder("quillon-kernel"), m_path(m_folder.Path())
    {
        std::filesystem::create_directories(m_path / "run/quillon/Device");
        std::filesystem::create_directories(m_path / "run/quillon/DosDevices");
        Kernel::SetSystemRoot(m_path);
    }
    const std::filesystem::path& Path() const { return m_path; }
    std::filesystem::path Namespace() const { return m_path / "run/quillon"; }

private:
    QuillonTest::TempFolder m_folder;
    std::filesystem::path m_path;
};

} // namespace KernelTest
