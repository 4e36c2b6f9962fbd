/*
 * Parses the kernel's mountinfo text into entries and looks a folder up among them. ReadMountTable
 * splits each line at white space, skips lines it cannot parse and keeps the file's order, which
 * FindMount relies on to pick the topmost mount. A file that cannot be opened yields no lines and
 * so an empty table.
 */
#include "platform/system/MountTable.h"

#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace Platform {

namespace {

// Mount points escape space, tab, line feed and backslash as \ooo.
std::string Unescape(const std::string& field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A backslash counts as an escape only with three octal digits after it: "a\040b" becomes
        // "a b" (octal 040 is 32, a space). Anything else is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                out += char(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

int GroupOf(const std::string& tag, std::string_view prefix)
{
    // "shared:25" with the prefix "shared:" gives 25; a tag of another kind gives 0, which the
    // caller takes as no group.
    return tag.starts_with(prefix) ? std::atoi(tag.c_str() + prefix.size()) : 0;
}

} // namespace

std::vector<MountEntry> ReadMountTable(const std::filesystem::path& mountinfo)
{
    std::vector<MountEntry> table;
    std::ifstream in(mountinfo);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        MountEntry entry;
        std::string numbers, root, point, options, tag;
        if (!(fields >> entry.id >> entry.parent >> numbers >> root >> point >> options))
            continue;
        // Optional fields up to the separator, then the type.
        while (fields >> tag && tag != "-") {
            // Storing only a nonzero result keeps a later tag from wiping an earlier one: in
            // "shared:5 master:2" the second tag gives 0 here, and sharedGroup stays 5.
            if (const int shared = GroupOf(tag, "shared:"))
                entry.sharedGroup = shared;
            if (const int master = GroupOf(tag, "master:"))
                entry.masterGroup = master;
        }
        fields >> entry.type;
        unsigned major = 0, minor = 0;
        if (std::sscanf(numbers.c_str(), "%u:%u", &major, &minor) != 2)
            continue;
        entry.device = makedev(major, minor);
        entry.point = Unescape(point);
        // The comma keeps an option that merely begins with "ro" from matching. These are the
        // mount's own options; those of the file system, after the type, are not read.
        entry.readOnly = options == "ro" || options.starts_with("ro,");
        table.push_back(std::move(entry));
    }
    return table;
}

// The result points into table, so it is valid only while the table lives unchanged. Paths are
// compared as text: symbolic links are not resolved, and a trailing slash prevents a match.
const MountEntry* FindMount(const std::vector<MountEntry>& table, const std::filesystem::path& folder)
{
    // Later entries are mounted over earlier ones at the same point.
    const std::string wanted = folder.lexically_normal().string();
    for (auto it = table.rbegin(); it != table.rend(); ++it)
        if (it->point == wanted)
            return &*it;
    return nullptr;
}

} // namespace Platform
