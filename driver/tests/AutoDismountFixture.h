// The real quillon40 with a settings file of the test's own, and what the tests of the disks the
// driver dismounts by itself look at: each disk's idle dismount, the daemon's log, conditions
// waited for with a generous deadline. Skips without root, FUSE, loop devices or mkfs.ext4.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "LetterFixture.h"

namespace DriverTest {

// Long enough for a busy machine; the tests wait for conditions, never for a time.
inline constexpr std::chrono::seconds CONDITION_DEADLINE{120};

// Waits until the condition holds or the deadline passes; whether it held.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::steady_clock::duration deadline = CONDITION_DEADLINE)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

inline double SecondsSince(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point end)
{
    return std::chrono::duration<double>(end - start).count();
}

inline std::size_t CountOf(const std::string& text, const std::string& needle)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

class AutoDismountFixture : public LetterFixture {
protected:
    void SetUp() override
    {
        WriteSettings(Settings());
        LetterFixture::SetUp();
    }

    // The settings file the daemon starts with; none when empty.
    virtual std::string Settings() const { return {}; }

    std::filesystem::path SettingsPath() const { return root.Path() / "etc/quillon/quillon40.conf"; }

    void WriteSettings(const std::string& text, mode_t mode = 0644) const
    {
        std::filesystem::create_directories(SettingsPath().parent_path());
        std::filesystem::remove(SettingsPath());
        if (text.empty())
            return;
        std::ofstream(SettingsPath()) << text;
        ::chmod(SettingsPath().c_str(), mode);
    }

    std::string Log() const
    {
        std::ifstream in(root.Path() / "quillon40.log");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    NTSTATUS SetIdle(char letter, std::uint32_t seconds)
    {
        std::vector<std::uint8_t> input(sizeof(AutoDismountRequest));
        const AutoDismountRequest request{client->IdOf(letter), seconds};
        std::memcpy(input.data(), &request, sizeof request);
        return client->Request(IOCTL_QX_SET_AUTO_DISMOUNT, input, 0).status;
    }

    // The idle dismount of the letter's disk; a record with the disk id 0xFFFFFFFF when it is not mounted.
    AutoDismountRecord Idle(char letter)
    {
        AutoDismountRecord found{0xFFFFFFFF, 0, 0, 0};
        const std::uint32_t id = client->IdOf(letter);
        const auto answer = client->Request(IOCTL_QX_LIST_AUTO_DISMOUNT, {}, 4096);
        for (std::size_t at = 0; answer.status == STATUS_SUCCESS && at + sizeof found <= answer.output.size();
             at += sizeof found) {
            AutoDismountRecord record;
            std::memcpy(&record, answer.output.data() + at, sizeof record);
            if (record.diskId == id)
                found = record;
        }
        return found;
    }

    bool Mounted(char letter) { return client->IdOf(letter) != 0xFFFFFFFF; }

    // Mounts the image with an ext4 file system made without lazy initialisation (which would
    // keep writing to the disk for a while after the mount).
    void MountNewExt4(const TestImage& image, char letter)
    {
        ASSERT_EQ(Mount(image, letter), STATUS_SUCCESS);
        const ProgramResult made = RunProgram(
            {"mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0", Link(letter).string()});
        ASSERT_EQ(made.exitCode, 0) << made.output;
        ASSERT_EQ(Dismount(letter), STATUS_SUCCESS);
        MountExt4(image, letter);
    }
};

} // namespace DriverTest
