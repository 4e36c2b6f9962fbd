// The real quillon40 under a private root with a client of its control device, and the drive
// letter steps the I/O path tests take: mount, dismount by letter, ext4 made and mounted on a
// letter. Skips without root, FUSE, loop devices or mkfs.ext4.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "testing/DaemonClient.h"
#include "testing/TestImage.h"
#include "testing/VolumeTools.h"

namespace DriverTest {

class LetterFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (auto reason = FuseUnavailableReason())
            GTEST_SKIP() << "drive letters with the real daemon: " << *reason;
        if (auto reason = LoopUnavailableReason())
            GTEST_SKIP() << "drive letters on loop devices: " << *reason;
        if (FindProgram("mkfs.ext4").empty())
            GTEST_SKIP() << "mkfs.ext4 is not installed";
        StartDaemon();
    }

    void StartDaemon()
    {
        daemon = std::make_unique<Daemon>(root.Path());
        ASSERT_TRUE(daemon->Start(QUILLON40_PROGRAM));
        client = ConnectWhenAdmitted(daemon->ControlPath());
        ASSERT_TRUE(client);
    }

    NTSTATUS Mount(const TestImage& image, char letter, std::uint32_t flags = 0)
    {
        return client->Request(IOCTL_QX_MOUNT, MountRequestFor(image, char16_t(letter), flags), 0).status;
    }

    NTSTATUS Dismount(char letter, bool force = false) { return client->Dismount(client->IdOf(letter), force); }

    std::filesystem::path Link(char letter) const { return daemon->Link(letter); }
    std::filesystem::path Folder(char letter) const { return root.Path() / "media/quillon" / std::string(1, letter); }

    // Mounts the image, makes an ext4 file system on the letter's block device, dismounts.
    void MakeExt4(const TestImage& image, char letter)
    {
        ASSERT_EQ(Mount(image, letter), STATUS_SUCCESS);
        const ProgramResult made = RunProgram({"mkfs.ext4", "-q", "-F", Link(letter).string()});
        ASSERT_EQ(made.exitCode, 0) << made.output;
        ASSERT_EQ(Dismount(letter), STATUS_SUCCESS);
    }

    // Mounts the image with its ext4 file system on the letter.
    void MountExt4(const TestImage& image, char letter)
    {
        ASSERT_EQ(Mount(image, letter), STATUS_SUCCESS);
        ASSERT_EQ(MountedType(Folder(letter)), "ext4");
    }

    // Makes ext4 on the image through the letter and mounts it again with its file system.
    void MakeAndMountExt4(const TestImage& image, char letter)
    {
        MakeExt4(image, letter);
        if (!HasFatalFailure())
            MountExt4(image, letter);
    }

    TempFolder root{"quillon-io"};
    std::unique_ptr<Daemon> daemon;
    std::unique_ptr<ControlClient> client;
};

} // namespace DriverTest
