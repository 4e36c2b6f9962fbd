// What the tests of the mount windows share: images made and checked with the core's own
// operations, a look at the controls of a dialog by id, and the rule that the process-wide
// driver client and favourites store serve one case per process.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

class CWnd;

namespace MountTest {

// A quick-formatted image with 64 KiB of data, sealed with the password (ASCII) and key files.
void MakeImage(const std::filesystem::path& path, const std::string& password,
               const std::vector<std::filesystem::path>& keyFiles = {}, int cipher = 1);
// Whether the password and key files open the image's header.
bool Opens(const std::filesystem::path& image, const std::string& password,
           const std::vector<std::filesystem::path>& keyFiles = {});

// The text of control id (an edit, a static, a button).
std::string Text(CWnd& dialog, int id);
bool Checked(CWnd& dialog, int id);
bool Enabled(CWnd& dialog, int id);
// A combo box's entries and selection.
std::vector<std::string> Entries(CWnd& dialog, int id);
int Selection(CWnd& dialog, int id);

// A folder for the process's own state (the random generator's seed) that lasts as long as the
// process; set as XDG_CONFIG_HOME the first time, before any service reads it.
const std::filesystem::path& ProcessConfigFolder();

// True the first time in this process: the driver client and the favourites store are made once
// per process, so a second case that needs them would see the first one's.
bool FirstDriverCase();

} // namespace MountTest
