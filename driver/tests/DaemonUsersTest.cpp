// Who may use the real daemon: root, members of the users' group and strangers against every
// request; images a user passes by descriptor and the descriptors an attacker could pass; whose
// disk is whose; the per-user limit. Throwaway users, made and removed here.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/file.h>

#include <cstring>
#include <map>

#include "DaemonClient.h"
#include "TestImage.h"
#include "TestUsers.h"
#include "VolumeTools.h"

namespace {

using namespace DriverTest;
namespace fs = std::filesystem;

std::vector<std::uint8_t> UnmountInput(std::uint32_t id, bool force)
{
    std::vector<std::uint8_t> input(sizeof(UnmountRequest));
    const UnmountRequest request{id, std::uint8_t(force ? 1 : 0)};
    std::memcpy(input.data(), &request, sizeof request);
    return input;
}

std::vector<std::uint8_t> MakeFileSystemInput(std::uint32_t id, std::uint32_t kind)
{
    std::vector<std::uint8_t> input(sizeof(MakeFileSystemRequest));
    const MakeFileSystemRequest request{id, kind};
    std::memcpy(input.data(), &request, sizeof request);
    return input;
}

// Owners from a LIST_OWNERS answer, by disk id.
std::map<std::uint32_t, std::uint32_t> Owners(const std::vector<std::uint8_t>& answer)
{
    std::map<std::uint32_t, std::uint32_t> owners;
    for (std::size_t at = 0; at + sizeof(DiskOwnerRecord) <= answer.size(); at += sizeof(DiskOwnerRecord)) {
        DiskOwnerRecord record;
        std::memcpy(&record, answer.data() + at, sizeof record);
        owners[record.diskId] = record.ownerUid;
    }
    return owners;
}

// The listed path of the disk of a letter, as UTF-8 after "\??\".
std::string ListedPath(const std::vector<std::uint8_t>& listing, char16_t letter)
{
    for (std::size_t at = 0; at + sizeof(DiskRecord) <= listing.size();) {
        DiskRecord record;
        std::memcpy(&record, listing.data() + at, sizeof record);
        if (record.driveLetter == letter) {
            std::string path;
            for (std::size_t i = 0; i + 1 < record.pathLength; i += 2) {
                char16_t c;
                std::memcpy(&c, listing.data() + at + sizeof record + i, 2);
                if (!c)
                    break;
                path.push_back(char(c));
            }
            return path.starts_with("\\??\\") ? path.substr(4) : path;
        }
        at += sizeof record + record.pathLength;
    }
    return {};
}

class DaemonUsersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (auto reason = FuseUnavailableReason())
            GTEST_SKIP() << "users with the real daemon: " << *reason;
        // Users must reach the socket inside the private root.
        fs::permissions(m_root.Path(), fs::perms(0755));
        auto member = m_users.Add("a", true);
        auto other = m_users.Add("b", true);
        auto stranger = m_users.Add("c", false);
        if (!member || !other || !stranger)
            GTEST_SKIP() << "cannot make test users: " << m_users.Problem();
        m_member = *member;
        m_other = *other;
        m_stranger = *stranger;
        ASSERT_TRUE(m_daemon.Start(QUILLON40_PATH));
        m_root_client = ConnectWhenAdmitted(m_daemon.ControlPath());
        ASSERT_TRUE(m_root_client);
    }
    void TearDown() override
    {
        m_root_client.reset();
        if (m_daemon.Running()) {
            EXPECT_EQ(m_daemon.Stop(), 0);
        }
        ClearVolumesUnder(m_root.Path());
    }

    // An image owned by the user (mode 0600), as a user's manager would have made it.
    TestImage UserImage(const std::string& name, const TestUser& user)
    {
        TestImage image = CreateImage(m_root.Path() / name, {});
        EXPECT_EQ(::chown(image.path.c_str(), user.uid, user.gid), 0);
        return image;
    }

    TempDir m_root{"quillon-users"};
    TestUsers m_users;
    TestUser m_member, m_other, m_stranger;
    Daemon m_daemon{m_root.Path()};
    std::unique_ptr<ControlClient> m_root_client;
};

TEST_F(DaemonUsersTest, EveryRequestAsRootAMemberAndAStranger)
{
    auto member = ConnectAs(m_member, m_daemon.ControlPath());
    ASSERT_TRUE(member);
    ASSERT_EQ(member->OpenStatus(), STATUS_SUCCESS);
    // A stranger is refused at connect, before any request, and the connection is closed.
    auto stranger = ConnectAs(m_stranger, m_daemon.ControlPath());
    ASSERT_TRUE(stranger);
    EXPECT_EQ(stranger->OpenStatus(), STATUS_ACCESS_DENIED);
    EXPECT_TRUE(stranger->Closed());

    const TestImage rootImage = CreateImage(m_root.Path() / "root.img", {});
    const TestImage userImage = UserImage("user.img", m_member);
    const TestImage pathImage = UserImage("path.img", m_member);
    ASSERT_EQ(m_root_client->Request(IOCTL_QX_MOUNT, MountRequestFor(rootImage, u'R', 0), 0).status, STATUS_SUCCESS);
    const std::uint32_t rootDisk = m_root_client->IdOf('R');
    const int userFd = ::open(userImage.path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(userFd, 0);

    enum Who { Root, Member };
    struct Case {
        const char* what;
        Who who;
        std::uint32_t code;
        std::vector<std::uint8_t> input;
        std::uint32_t capacity;
        std::vector<int> descriptors;
        NTSTATUS expected;
    };
    const Case cases[] = {
        {"version, root", Root, IOCTL_QX_GET_VERSION, {}, 2, {}, STATUS_SUCCESS},
        {"version, member", Member, IOCTL_QX_GET_VERSION, {}, 2, {}, STATUS_SUCCESS},
        {"count, root", Root, IOCTL_QX_GET_DISK_COUNT, {}, 8, {}, STATUS_SUCCESS},
        {"count, member", Member, IOCTL_QX_GET_DISK_COUNT, {}, 8, {}, STATUS_SUCCESS},
        {"list, root", Root, IOCTL_QX_LIST_DISKS, {}, 4096, {}, STATUS_SUCCESS},
        {"list, member", Member, IOCTL_QX_LIST_DISKS, {}, 4096, {}, STATUS_SUCCESS},
        {"owners, root", Root, IOCTL_QX_LIST_OWNERS, {}, 4096, {}, STATUS_SUCCESS},
        {"owners, member", Member, IOCTL_QX_LIST_OWNERS, {}, 4096, {}, STATUS_SUCCESS},
        {"mount by path, member", Member, IOCTL_QX_MOUNT, MountRequestFor(pathImage, u'P', 0), 0, {}, STATUS_INVALID_PARAMETER},
        {"mount by descriptor, member", Member, IOCTL_QX_MOUNT, MountRequestFor(userImage, u'U', 0), 0, {userFd}, STATUS_SUCCESS},
        {"descriptor with another request", Member, IOCTL_QX_GET_VERSION, {}, 2, {userFd}, STATUS_INVALID_PARAMETER},
        {"file system on root's disk, member", Member, IOCTL_QX_MAKE_FILESYSTEM, MakeFileSystemInput(rootDisk, QX_FILESYSTEM_EXT4), 0, {}, STATUS_ACCESS_DENIED},
        {"dismount root's disk, member", Member, IOCTL_QX_UNMOUNT, UnmountInput(rootDisk, false), 0, {}, STATUS_ACCESS_DENIED},
        {"forced dismount of root's disk, member", Member, IOCTL_QX_UNMOUNT, UnmountInput(rootDisk, true), 0, {}, STATUS_ACCESS_DENIED},
        {"mount by path, root", Root, IOCTL_QX_MOUNT, MountRequestFor(pathImage, u'P', 0), 0, {}, STATUS_SUCCESS},
        {"dismount root's disk, root", Root, IOCTL_QX_UNMOUNT, UnmountInput(rootDisk, false), 0, {}, STATUS_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ControlClient& client = c.who == Root ? *m_root_client : *member;
        EXPECT_EQ(client.Request(c.code, c.input, c.capacity, c.descriptors).status, c.expected);
    }
    ::close(userFd);

    // The owners: the member's disk is the member's, root's path mount root's.
    const auto owners = Owners(member->Request(IOCTL_QX_LIST_OWNERS, {}, 4096).output);
    const std::uint32_t userDisk = member->IdOf('U');
    ASSERT_EQ(owners.size(), 2u);
    EXPECT_EQ(owners.at(userDisk), m_member.uid);
    EXPECT_EQ(owners.at(m_root_client->IdOf('P')), 0u);
    // The member dismounts its own disk; the member's file system request reaches the disk.
    EXPECT_NE(member->Request(IOCTL_QX_MAKE_FILESYSTEM, MakeFileSystemInput(userDisk, QX_FILESYSTEM_EXT4), 0).status,
              STATUS_ACCESS_DENIED);
    EXPECT_EQ(member->Dismount(userDisk), STATUS_SUCCESS);
    EXPECT_EQ(m_root_client->Dismount(m_root_client->IdOf('P')), STATUS_SUCCESS);
}

TEST_F(DaemonUsersTest, AUsersDiskIsListedWithThePathOfItsDescriptorAndOnlyItsOwnerOrRootDismountsIt)
{
    auto a = ConnectAs(m_member, m_daemon.ControlPath());
    auto b = ConnectAs(m_other, m_daemon.ControlPath());
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->OpenStatus(), STATUS_SUCCESS);
    ASSERT_EQ(b->OpenStatus(), STATUS_SUCCESS);
    const TestImage image = UserImage("a.img", m_member);
    // The request names another file; the listing shows the one the descriptor is.
    TestImage lie = image;
    lie.path = "/etc/shadow";
    const int fd = ::open(image.path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(a->Request(IOCTL_QX_MOUNT, MountRequestFor(lie, u'A', 0), 0, {fd}).status, STATUS_SUCCESS);
    ::close(fd);
    EXPECT_EQ(ListedPath(b->List(), u'A'), fs::canonical(image.path).string());
    const std::uint32_t id = a->IdOf('A');
    EXPECT_EQ(b->Dismount(id, false), STATUS_ACCESS_DENIED);
    EXPECT_EQ(b->Dismount(id, true), STATUS_ACCESS_DENIED);
    EXPECT_EQ(b->IdOf('A'), id); // still there
    EXPECT_EQ(m_root_client->Dismount(id, false), STATUS_SUCCESS);
}

TEST_F(DaemonUsersTest, DescriptorAttacksAreRefusedOrHarmlessAndLeakNothing)
{
    auto member = ConnectAs(m_member, m_daemon.ControlPath());
    ASSERT_TRUE(member);
    ASSERT_EQ(member->OpenStatus(), STATUS_SUCCESS);
    const TestImage image = UserImage("attack.img", m_member);
    const auto request = MountRequestFor(image, u'X', 0);
    const auto readOnlyRequest = MountRequestFor(image, u'X', MOUNT_READ_ONLY);

    const fs::path fifo = m_root.Path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // A block device: a loop device over a copy of the image, when loop devices can be attached.
    const fs::path copy = m_root.Path() / "copy.img";
    fs::copy_file(image.path, copy);
    std::string loop;
    if (!LoopUnavailableReason()) {
        const ProgramResult attached = RunProgram({"losetup", "--find", "--show", copy.string()});
        if (attached.exitCode == 0)
            loop = attached.output.substr(0, attached.output.find('\n'));
    }

    struct Case {
        const char* what;
        std::vector<std::uint8_t> request;
        std::vector<std::string> paths; // opened read-write unless the flags say otherwise
        int flags;
        NTSTATUS expected;
    };
    std::vector<Case> cases = {
        {"no descriptor", request, {}, O_RDWR, STATUS_INVALID_PARAMETER},
        {"two descriptors", request, {image.path, image.path}, O_RDWR, STATUS_INVALID_PARAMETER},
        {"a directory", request, {m_root.Path()}, O_RDONLY | O_DIRECTORY, STATUS_INVALID_PARAMETER},
        {"a FIFO", request, {fifo}, O_RDWR | O_NONBLOCK, STATUS_INVALID_PARAMETER},
        {"a socket", request, {"socket"}, O_RDWR, STATUS_INVALID_PARAMETER},
        {"/dev/zero", request, {"/dev/zero"}, O_RDWR, STATUS_INVALID_PARAMETER},
        {"an O_PATH descriptor", request, {image.path}, O_PATH, STATUS_INVALID_PARAMETER},
        {"read-only for a writable mount", request, {image.path}, O_RDONLY, STATUS_ACCESS_DENIED},
    };
    if (!loop.empty())
        cases.push_back({"a block device", request, {loop}, O_RDWR, STATUS_INVALID_PARAMETER});

    const std::size_t before = OpenDescriptorCount(m_daemon.Pid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> fds;
        for (const std::string& path : c.paths)
            fds.push_back(path == "socket" ? ::dup(pair[0]) : ::open(path.c_str(), c.flags | O_CLOEXEC));
        for (int fd : fds)
            ASSERT_GE(fd, 0);
        EXPECT_EQ(member->Request(IOCTL_QX_MOUNT, c.request, 0, fds).status, c.expected);
        for (int fd : fds)
            ::close(fd);
        EXPECT_EQ(member->IdOf('X'), 0xFFFFFFFFu);
        EXPECT_EQ(OpenDescriptorCount(m_daemon.Pid()), before);
    }

    // Harmless: a read-only descriptor for a read-only mount.
    int fd = ::open(image.path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(member->Request(IOCTL_QX_MOUNT, readOnlyRequest, 0, {fd}).status, STATUS_SUCCESS);
    ::close(fd);
    ASSERT_EQ(member->Dismount(member->IdOf('X')), STATUS_SUCCESS);
    EXPECT_EQ(OpenDescriptorCount(m_daemon.Pid()), before);

    // The same image twice: by two descriptors, by a descriptor then root's path, and by root's
    // path then a descriptor. The second is refused each time.
    const int first = ::open(image.path.c_str(), O_RDWR | O_CLOEXEC);
    const int second = ::open(image.path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(member->Request(IOCTL_QX_MOUNT, request, 0, {first}).status, STATUS_SUCCESS);
    EXPECT_EQ(member->Request(IOCTL_QX_MOUNT, MountRequestFor(image, u'Y', 0), 0, {second}).status,
              STATUS_SHARING_VIOLATION);
    EXPECT_EQ(m_root_client->Request(IOCTL_QX_MOUNT, MountRequestFor(image, u'Y', 0), 0).status, STATUS_SHARING_VIOLATION);
    // The caller's own descriptor cannot undo the daemon's lock.
    EXPECT_EQ(::flock(first, LOCK_UN), 0);
    EXPECT_EQ(member->Request(IOCTL_QX_MOUNT, MountRequestFor(image, u'Y', 0), 0, {second}).status,
              STATUS_SHARING_VIOLATION);
    ASSERT_EQ(member->Dismount(member->IdOf('X')), STATUS_SUCCESS);
    ASSERT_EQ(m_root_client->Request(IOCTL_QX_MOUNT, MountRequestFor(image, u'Y', 0), 0).status, STATUS_SUCCESS);
    EXPECT_EQ(member->Request(IOCTL_QX_MOUNT, request, 0, {first}).status, STATUS_SHARING_VIOLATION);
    ASSERT_EQ(m_root_client->Dismount(m_root_client->IdOf('Y')), STATUS_SUCCESS);
    ::close(first);
    ::close(second);
    EXPECT_EQ(OpenDescriptorCount(m_daemon.Pid()), before);

    ::close(pair[0]);
    ::close(pair[1]);
    if (!loop.empty())
        RunProgram({"losetup", "--detach", loop});
}

TEST_F(DaemonUsersTest, AUserMayHaveALimitedNumberOfDisksAndRootIsNotCounted)
{
    auto member = ConnectAs(m_member, m_daemon.ControlPath());
    auto other = ConnectAs(m_other, m_daemon.ControlPath());
    ASSERT_TRUE(member && other);
    std::vector<TestImage> images;
    for (std::uint32_t i = 0; i <= QX_USER_DISK_LIMIT + 1; ++i)
        images.push_back(UserImage("limit" + std::to_string(i) + ".img", m_member));
    auto mount = [&](ControlClient& client, const TestImage& image, char16_t letter) {
        const int fd = ::open(image.path.c_str(), O_RDWR | O_CLOEXEC);
        const NTSTATUS status = client.Request(IOCTL_QX_MOUNT, MountRequestFor(image, letter, 0), 0, {fd}).status;
        ::close(fd);
        return status;
    };
    for (std::uint32_t i = 0; i < QX_USER_DISK_LIMIT; ++i)
        ASSERT_EQ(mount(*member, images[i], char16_t(u'K' + i)), STATUS_SUCCESS) << i;
    EXPECT_EQ(mount(*member, images[QX_USER_DISK_LIMIT], u'T'), STATUS_QUOTA_EXCEEDED);
    // Another user and root are not held back by it.
    EXPECT_EQ(mount(*other, images[QX_USER_DISK_LIMIT], u'T'), STATUS_SUCCESS);
    EXPECT_EQ(m_root_client->Request(IOCTL_QX_MOUNT, MountRequestFor(images[QX_USER_DISK_LIMIT + 1], u'V', 0), 0).status,
              STATUS_SUCCESS);
    // One dismounted, one more may be mounted.
    ASSERT_EQ(member->Dismount(member->IdOf('K')), STATUS_SUCCESS);
    EXPECT_EQ(other->Dismount(other->IdOf('T')), STATUS_SUCCESS);
    EXPECT_EQ(mount(*member, images[QX_USER_DISK_LIMIT], u'T'), STATUS_SUCCESS);
}

} // namespace
