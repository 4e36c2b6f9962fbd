// A private system root for one test: a temporary directory, removed afterwards.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/kernel/ObjectNamespace.h"

namespace KernelTest {

class TempRoot {
public:
    TempRoot()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillon-kernel-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
        std::filesystem::create_directories(m_path / "run/quillon/Device");
        std::filesystem::create_directories(m_path / "run/quillon/DosDevices");
        Kernel::SetSystemRoot(m_path);
    }
    ~TempRoot()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& Path() const { return m_path; }
    std::filesystem::path Namespace() const { return m_path / "run/quillon"; }

private:
    std::filesystem::path m_path;
};

} // namespace KernelTest
