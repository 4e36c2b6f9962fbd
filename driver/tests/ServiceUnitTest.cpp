// The daemon's systemd unit and manual page as they are installed: systemd-analyze verify accepts
// the unit (its program the build's, its manual pages found), and man renders the page without a
// warning. Skipped where the tools are missing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "testing/ServiceTestSupport.h"
#include "testing/TempFolder.h"

namespace {

namespace fs = std::filesystem;

std::optional<std::string> Tool(const std::string& name)
{
    for (const char* folder : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"})
        if (::access((folder + name).c_str(), X_OK) == 0)
            return folder + name;
    return std::nullopt;
}

std::string ReadText(const fs::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(ServiceUnit, RunsTheInstalledDaemonAsANotifyingServiceRestartedOnFailure)
{
    const std::string unit = ReadText(QUILLON40_SERVICE_UNIT);
    for (const std::string& line : {"\nExecStart=" + std::string(QUILLON40_INSTALLED) + " --service Quillon40\n",
                                   std::string("\nType=notify\n"), std::string("\nRestart=on-failure\n"),
                                   std::string("\nKillMode=mixed\n"), std::string("\nWantedBy=multi-user.target\n")})
        EXPECT_NE(unit.find(line), std::string::npos) << line;
    // Nothing that would give the daemon a mount namespace of its own: its mounts are everyone's.
    for (const char* setting : {"ProtectSystem=", "ProtectHome=", "PrivateTmp=", "PrivateDevices=", "ReadWritePaths=",
                                "ProtectKernelTunables=", "ProtectControlGroups=", "MountFlags=", "DevicePolicy="})
        EXPECT_EQ(unit.find(std::string("\n") + setting), std::string::npos) << setting;
}

TEST(ServiceUnit, SystemdAnalyzeVerifiesIt)
{
    const std::optional<std::string> analyze = Tool("systemd-analyze");
    if (!analyze || !Tool("man"))
        GTEST_SKIP() << "systemd-analyze or man is not installed";
    // The unit with the build's daemon in place of the installed one; the manual pages where man
    // finds them.
    QuillonTest::TempFolder folder("quillon-unit");
    std::string unit = ReadText(QUILLON40_SERVICE_UNIT);
    const std::string installed = QUILLON40_INSTALLED;
    unit.replace(unit.find(installed), installed.size(), QUILLON40_PROGRAM);
    ServiceTest::WriteFile(folder.Path() / "quillon40.service", unit);
    fs::create_directories(folder.Path() / "man/man8");
    fs::copy_file(QUILLON40_MANUAL, folder.Path() / "man/man8/quillon40.8");
    fs::copy_file(KEELSON_MANUAL, folder.Path() / "man/man8/keelson.8");
    ServiceTest::ProcessOptions options;
    options.workingFolder = folder.Path();
    options.environment = {{"MANPATH", (folder.Path() / "man").string()}};
    const ServiceTest::ProcessResult result =
        ServiceTest::RunProcess({*analyze, "verify", (folder.Path() / "quillon40.service").string()}, options);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
}

TEST(ManualPages, RenderWithoutWarnings)
{
    const std::optional<std::string> man = Tool("man");
    if (!man)
        GTEST_SKIP() << "man is not installed";
    for (const char* page : {QUILLON40_MANUAL, KEELSON_MANUAL}) {
        const ServiceTest::ProcessResult result =
            ServiceTest::RunProcess({*man, "--warnings", "-E", "UTF-8", "-l", page}, {});
        EXPECT_EQ(result.exitCode, 0) << page;
        EXPECT_EQ(result.err, "") << page;
        EXPECT_NE(result.out.find("EXIT STATUS"), std::string::npos) << page;
    }
}

} // namespace
