// Every window of the manager, walked through its template: no two controls that the keyboard
// reaches by Alt+letter share the letter, counting a wizard page together with the wizard's own
// buttons, so that each mnemonic presses or focuses one control.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "manager/ui/CreateResource.h"
#include "manager/ui/MountResource.h"
#include "manager/ui/Resource.h"
#include "manager/ui/TollgateApp.h"
#include "platform/ui/DialogTemplate.h"
#include "platform/ui/PropertySheet.h"

namespace {

// The letter after a single '&' ("&&" is a plain '&'), lower case; none without one.
std::optional<char> Mnemonic(const char* text)
{
    if (text == nullptr)
        return std::nullopt;
    const std::string s = text;
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        if (s[i] != '&')
            continue;
        if (s[i + 1] == '&') {
            ++i;
            continue;
        }
        return static_cast<char>(std::tolower(static_cast<unsigned char>(s[i + 1])));
    }
    return std::nullopt;
}

bool TakesMnemonic(const ControlTemplate& control)
{
    switch (control.kind) {
    case ControlKind::PushButton:
    case ControlKind::CheckBox:
    case ControlKind::GroupBox:
        return true;
    case ControlKind::Static:
        return (control.style & SS_NOPREFIX) == 0;
    default:
        return false;
    }
}

// The texts that share one letter, one entry per letter used twice or more.
std::vector<std::string> Clashes(const std::vector<std::string>& texts)
{
    std::map<char, std::vector<std::string>> byLetter;
    for (const std::string& text : texts) {
        if (const std::optional<char> letter = Mnemonic(text.c_str()))
            byLetter[*letter].push_back(text);
    }
    std::vector<std::string> clashes;
    for (const auto& [letter, users] : byLetter) {
        if (users.size() < 2)
            continue;
        std::string line = std::string("'") + letter + "':";
        for (const std::string& user : users)
            line += " \"" + user + "\"";
        clashes.push_back(line);
    }
    return clashes;
}

TEST(Mnemonics, NoTwoControlsOfOneWindowShareOne)
{
    // Every template of the manager; the wizard pages share the keyboard with the wizard's buttons.
    struct Window {
        int id;
        bool wizardPage;
    } const windows[] = {
        {IDD_ABOUTBOX, false},        {IDD_TOLLGATE_DIALOG, false}, {IDD_IMAGES, false},
        {IDD_MOUNT_STEP1, true},      {IDD_KEY_FILES, false},       {IDD_MOUNT_STEP2, true},
        {IDD_CREATE_STEP1, true},     {IDD_CREATE_STEP2, true},     {IDD_FORMAT_PROGRESS, false},
        {IDD_CHANGE_PASSWORD, false}, {IDD_FAVORITES, false},       {IDD_MOUNT_FAVORITE, false},
        {IDD_BACKUP_HEADER, false},   {IDD_GEN_PASSWORD, false},    {IDD_RANDOM, false},
        {IDD_MAKE_FILESYSTEM, false},
    };
    // The program's code is linked in through its application (the templates register themselves).
    [[maybe_unused]] const auto* linked = &typeid(CTollgateApp);

    std::map<int, const DialogTemplate*> registered;
    for (const DialogTemplate* dialogTemplate : RegisteredTemplates())
        registered[dialogTemplate->id] = dialogTemplate;
    std::set<int> listed;
    for (const Window& window : windows) {
        listed.insert(window.id);
        SCOPED_TRACE("template " + std::to_string(window.id));
        const auto found = registered.find(window.id);
        ASSERT_NE(found, registered.end()) << "the template is not registered";
        std::vector<std::string> texts;
        for (const ControlTemplate& control : found->second->controls) {
            if (TakesMnemonic(control) && control.text != nullptr)
                texts.emplace_back(control.text);
        }
        if (window.wizardPage) {
            for (const std::string& text : CPropertySheet::WizardButtonTexts())
                texts.push_back(text);
        }
        const std::vector<std::string> clashes = Clashes(texts);
        EXPECT_TRUE(clashes.empty()) << ::testing::PrintToString(clashes);
    }
    // A new window is walked too: it must be listed above.
    for (const auto& [id, dialogTemplate] : registered)
        EXPECT_TRUE(listed.count(id)) << "template " << id << " is not in the list of windows";
}

TEST(Mnemonics, TheLetterIsTheOneAfterASingleAmpersand)
{
    struct Case {
        const char* text;
        std::optional<char> letter;
    } const cases[] = {
        {"&Browse", 'b'},     {"Remo&ve all", 'v'},    {"Save && close", std::nullopt}, {"A && &B", 'b'},
        {"OK", std::nullopt}, {nullptr, std::nullopt}, {"end&", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Mnemonic(c.text), c.letter) << (c.text ? c.text : "(null)");
}

} // namespace
