#include "platform/system/SystemRoot.h"

#include <cstdlib>
#include <system_error>

namespace Platform {

std::filesystem::path SystemRoot()
{
    const char* value = std::getenv("QUILLON_ROOT");
    if (value == nullptr || *value == '\0')
        return "/";
    std::filesystem::path root(value);
    if (root.is_relative()) {
        std::error_code error;
        std::filesystem::path absolute = std::filesystem::absolute(root, error);
        if (!error)
            root = std::move(absolute);
    }
    return root.lexically_normal();
}

std::filesystem::path SystemPath(std::string_view relative)
{
    return SystemRoot() / relative;
}

} // namespace Platform
