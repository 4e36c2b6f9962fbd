/*
 * Makes a uniquely named folder and deletes its tree on destruction, ignoring errors there.
 */
#include "testing/TempFolder.h"

#include <cstdlib>
#include <stdexcept>

namespace QuillonTest {

TempFolder::TempFolder(const std::string& prefix, const std::filesystem::path& parent)
{
    // mkdtemp overwrites the six X in place, so the string must be writable.
    std::string pattern = (parent / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace QuillonTest
