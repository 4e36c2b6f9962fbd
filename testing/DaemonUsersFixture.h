// The real daemon with throwaway users: a member of the users' group, another member and a
// stranger, made before the daemon starts and removed after; images owned by a user and mounts by
// descriptor as a user's manager makes them. Skips without root, FUSE or useradd.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "testing/DaemonFixture.h"
#include "testing/TestImage.h"
#include "testing/TestUsers.h"
#include "testing/UserConnection.h"
#include "testing/VolumeTools.h"

namespace DriverTest {

class DaemonUsersFixture : public DaemonFixture {
protected:
    explicit DaemonUsersFixture(const std::string& prefix) : DaemonFixture(prefix) {}

    void SetUp() override
    {
        DaemonFixture::SetUp();
        if (IsSkipped())
            return;
        // Users must reach the socket inside the private root.
        std::filesystem::permissions(root.Path(), std::filesystem::perms(0755));
        auto member = users_.Add("a", true);
        auto other = users_.Add("b", true);
        auto stranger = users_.Add("c", false);
        if (!member || !other || !stranger)
            GTEST_SKIP() << "cannot make test users: " << users_.Problem();
        member_ = *member;
        other_ = *other;
        stranger_ = *stranger;
        ASSERT_NO_FATAL_FAILURE(StartDaemon());
    }
    void TearDown() override
    {
        client.reset();
        if (daemon.Running()) {
            EXPECT_EQ(daemon.Stop(), 0);
        }
        ClearVolumesUnder(root.Path());
    }

    // An image owned by the user (mode 0600), as a user's manager would have made it.
    TestImage UserImage(const std::string& name, const TestUser& user, std::uint64_t volumeBytes = 64 * 1024)
    {
        ImageParams params;
        params.volumeBytes = volumeBytes;
        params.sparse = volumeBytes > 64 * 1024;
        TestImage image = CreateImage(root.Path() / name, params);
        EXPECT_EQ(::chown(image.path.c_str(), user.uid, user.gid), 0);
        return image;
    }

    // Mounts the image by descriptor as the client's user; the status.
    static NTSTATUS MountByDescriptor(ControlClient& client, const TestImage& image, char16_t letter,
                                      std::uint32_t flags = 0)
    {
        const int fd = ::open(image.path.c_str(), ((flags & MOUNT_READ_ONLY) ? O_RDONLY : O_RDWR) | O_CLOEXEC);
        const NTSTATUS status = client.Request(IOCTL_QX_MOUNT, MountRequestFor(image, letter, flags), 0, {fd}).status;
        ::close(fd);
        return status;
    }

    TestUsers users_;
    TestUser member_, other_, stranger_;
};

} // namespace DriverTest
