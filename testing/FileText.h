// A file's whole content read and written in one go, for the manager's tests.
#pragma once
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace ManagerTest {

inline std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::filesystem::path& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

} // namespace ManagerTest
