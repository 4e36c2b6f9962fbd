// A private folder for one test, removed with everything in it at the end.
#pragma once
#include <filesystem>
#include <string>

namespace QuillonTest {

class TempFolder {
public:
    // prefix-XXXXXX in parent (the system's temporary folder by default).
    explicit TempFolder(const std::string& prefix = "quillon-test",
                        const std::filesystem::path& parent = std::filesystem::temp_directory_path());
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

} // namespace QuillonTest
