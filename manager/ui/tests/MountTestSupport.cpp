/*
 * Makes and checks password-protected images and reads dialog controls by id for the tests of the
 * mount windows. MakeImage and Opens build the password bytes in the same way, so equal passwords
 * and key files give equal input to both. The control readers go through two lookups that throw on
 * a wrong id, so a mistyped id does not pass for an empty or unchecked control. The last two
 * functions keep their state in function statics, shared by the whole process.
 */
#include "MountTestSupport.h"

#include <cstdlib>
#include <stdexcept>

#include "crypto/PasswordBuffer.h"
#include "manager/core/ImageCreation.h"
#include "manager/core/ImageMount.h"
#include "platform/ui/Button.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/testing/UiTesting.h"
#include "testing/TempFolder.h"
#include "testing/TestRandom.h"

namespace fs = std::filesystem;

namespace MountTest {

void MakeImage(const fs::path& path, const std::string& password, const std::vector<fs::path>& keyFiles, int cipher)
{
    ManagerTest::SequenceGenerator generator(7);
    const Tessel::PasswordBuffer bytes(keyFiles, password.data(), static_cast<std::uint32_t>(password.size()));
    CreateImage(generator, path, 64 * 1024, cipher, bytes.data(), bytes.length(), false, [](double) { return true; });
}

bool Opens(const fs::path& image, const std::string& password, const std::vector<fs::path>& keyFiles)
{
    const Tessel::PasswordBuffer bytes(keyFiles, password.data(), static_cast<std::uint32_t>(password.size()));
    return CheckImagePassword(image, bytes.data(), bytes.length());
}

namespace {

CWnd& Control(CWnd& dialog, int id)
{
    CWnd* control = CWnd::FromHandle(FindControl(dialog, id));
    if (control == nullptr)
        throw std::logic_error("no control " + std::to_string(id));
    return *control;
}

CComboBox& Combo(CWnd& dialog, int id)
{
    auto* combo = dynamic_cast<CComboBox*>(&Control(dialog, id));
    if (combo == nullptr)
        throw std::logic_error("control " + std::to_string(id) + " is no combo box");
    return *combo;
}

} // namespace

std::string Text(CWnd& dialog, int id) { return Control(dialog, id).GetWindowText(); }

bool Checked(CWnd& dialog, int id)
{
    // A control that is not a button reads as unchecked, while a missing one throws in Control.
    auto* button = dynamic_cast<CButton*>(&Control(dialog, id));
    return button != nullptr && button->GetCheck() == BST_CHECKED;
}

bool Enabled(CWnd& dialog, int id) { return Control(dialog, id).IsWindowEnabled() != FALSE; }

// Entries keep the box's order, so the index from Selection picks the chosen text out of this
// list.
std::vector<std::string> Entries(CWnd& dialog, int id)
{
    CComboBox& combo = Combo(dialog, id);
    std::vector<std::string> entries;
    for (int i = 0; i < combo.GetCount(); ++i)
        entries.push_back(combo.GetLBText(i));
    return entries;
}

int Selection(CWnd& dialog, int id) { return Combo(dialog, id).GetCurSel(); }

const fs::path& ProcessConfigFolder()
{
    static const QuillonTest::TempFolder folder;
    // Initialised once, after folder, whose path it needs. The last argument of 1 replaces a value
    // already in the environment.
    static const bool set = [] {
        ::setenv("XDG_CONFIG_HOME", folder.Path().c_str(), 1);
        return true;
    }();
    (void)set;
    return folder.Path();
}

bool FirstDriverCase()
{
    static int cases = 0;
    // Compares before counting: the first call sees 0 and returns true, the second sees 1 and
    // returns false. A case that is skipped after calling this has still used up the first turn.
    return cases++ == 0;
}

} // namespace MountTest
