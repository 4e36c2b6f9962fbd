// Who may use the real daemon: root, members of the users' group and strangers against every
// request; images a user passes by descriptor and the descriptors an attacker could pass; whose
// disk is whose; the per-user limit. Throwaway users, made and removed here.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/file.h>

#include <cstring>
#include <map>

#include "testing/DaemonUsersFixture.h"
#include "testing/TestImage.h"
#include "testing/TestUsers.h"
#include "testing/VolumeTools.h"

namespace {

using namespace DriverTest;
namespace fs = std::filesystem;

// The request's wire form is the record's own bytes, padding included, so Record has to be
// trivially copyable and its size becomes the input length.
template <class Record>
std::vector<std::uint8_t> InputOf(const Record& request)
{
    std::vector<std::uint8_t> input(sizeof request);
    std::memcpy(input.data(), &request, sizeof request);
    return input;
}

// The flag travels as one byte, 1 for a forced dismount and 0 for an ordinary one.
std::vector<std::uint8_t> UnmountInput(std::uint32_t id, bool force)
{
    return InputOf(UnmountRequest{id, std::uint8_t(force ? 1 : 0)});
}

std::vector<std::uint8_t> MakeFileSystemInput(std::uint32_t id, std::uint32_t kind)
{
    return InputOf(MakeFileSystemRequest{id, kind});
}

std::vector<std::uint8_t> AutoDismountInput(std::uint32_t id, std::uint32_t idleSeconds)
{
    return InputOf(AutoDismountRequest{id, idleSeconds});
}

// Owners from a LIST_OWNERS answer, by disk id.
std::map<std::uint32_t, std::uint32_t> Owners(const std::vector<std::uint8_t>& answer)
{
    std::map<std::uint32_t, std::uint32_t> owners;
    // A record is read only when it lies wholly inside the answer, so an empty answer gives an
    // empty map and a cut-off tail is ignored.
    for (std::size_t at = 0; at + sizeof(DiskOwnerRecord) <= answer.size(); at += sizeof(DiskOwnerRecord)) {
        DiskOwnerRecord record;
        // Copied out rather than cast, because a byte offset in the answer need not be aligned for
        // the record. The same is done for the disk listing below.
        std::memcpy(&record, answer.data() + at, sizeof record);
        owners[record.diskId] = record.ownerUid;
    }
    return owners;
}

// The listed path of the disk of a letter, as UTF-8 after "\??\".
std::string ListedPath(const std::vector<std::uint8_t>& listing, char16_t letter)
{
    // Records vary in length: a fixed DiskRecord, then pathLength bytes of path. The step at the
    // end of the loop therefore adds both, and a path length of 0 still moves on by the fixed
    // part.
    for (std::size_t at = 0; at + sizeof(DiskRecord) <= listing.size();) {
        DiskRecord record;
        std::memcpy(&record, listing.data() + at, sizeof record);
        if (record.driveLetter == letter) {
            std::string path;
            // pathLength counts bytes and a character takes two, so i + 1 must still lie within
            // the path. With a length of 10 the loop takes offsets 0, 2, 4, 6 and 8.
            for (std::size_t i = 0; i + 1 < record.pathLength; i += 2) {
                char16_t c;
                std::memcpy(&c, listing.data() + at + sizeof record + i, 2);
                if (!c)
                    break;
                path.push_back(char(c));
            }
            // The prefix is four characters long. A path without it is returned as it stands, so
            // the result can be compared with an ordinary file name either way.
            return path.starts_with("\\??\\") ? path.substr(4) : path;
        }
        at += sizeof record + record.pathLength;
    }
    // An empty string means that no record has the letter, which a comparison with a real path
    // then reports as a failure.
    return {};
}

class DaemonUsersTest : public DaemonUsersFixture {
protected:
    DaemonUsersTest() : DaemonUsersFixture("quillon-users") {}

    // Where the file system of a letter's disk appears below the test's own root, for example
    // media/quillon/M for 'M'.
    fs::path Folder(char letter) const { return root.Path() / "media/quillon" / std::string(1, letter); }
};

// One table drives both senders against the same daemon. Its rows run in order and build on each
// other, so a row moved or added in between can change the disk ids and the owners that later rows
// and the checks after the table expect.
TEST_F(DaemonUsersTest, EveryRequestAsRootAMemberAndAStranger)
{
    auto member = ConnectAs(member_, daemon.ControlPath());
    ASSERT_TRUE(member);
    ASSERT_EQ(member->OpenStatus(), STATUS_SUCCESS);
    // A stranger is refused at connect, before any request, and the connection is closed.
    auto stranger = ConnectAs(stranger_, daemon.ControlPath());
    ASSERT_TRUE(stranger);
    EXPECT_EQ(stranger->OpenStatus(), STATUS_ACCESS_DENIED);
    EXPECT_TRUE(stranger->Closed());

    const TestImage rootImage = CreateImage(root.Path() / "root.img", {});
    const TestImage userImage = UserImage("user.img", member_);
    const TestImage pathImage = UserImage("path.img", member_);
    // Root's disk is mounted before the table runs, so that its id is known and the member's disk
    // can be expected right after it.
    ASSERT_EQ(client->Request(IOCTL_QX_MOUNT, MountRequestFor(rootImage, u'R', 0), 0).status, STATUS_SUCCESS);
    const std::uint32_t rootDisk = client->IdOf('R');
    // The test process opens the file itself and hands the descriptor over. What the member's
    // request carries is the open file, not the right to open a path.
    const int userFd = ::open(userImage.path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(userFd, 0);

    enum Who { Root, Member };
    // One request and the answer it must get. The sender is named by its role and turned into a
    // connection in the loop.
    struct Case {
        const char* what;
        Who who;
        std::uint32_t code;
        std::vector<std::uint8_t> input;
        // Room for the answer: 2 bytes for the version, 8 for the count, 4096 for the lists and 0
        // where no output is expected.
        std::uint32_t capacity;
        std::vector<int> descriptors;
        NTSTATUS expected;
    };
    // The mount of path.img is refused to the member and later granted to root under the same
    // letter, so the refusal may leave neither the letter nor the image taken. Root's own disk is
    // dismounted in the last row, because the denied requests before it need a disk that is still
    // there to be denied.
    const Case cases[] = {
        {"version, root", Root, IOCTL_QX_GET_VERSION, {}, 2, {}, STATUS_SUCCESS},
        {"version, member", Member, IOCTL_QX_GET_VERSION, {}, 2, {}, STATUS_SUCCESS},
        {"count, root", Root, IOCTL_QX_GET_DISK_COUNT, {}, 8, {}, STATUS_SUCCESS},
        {"count, member", Member, IOCTL_QX_GET_DISK_COUNT, {}, 8, {}, STATUS_SUCCESS},
        {"list, root", Root, IOCTL_QX_LIST_DISKS, {}, 4096, {}, STATUS_SUCCESS},
        {"list, member", Member, IOCTL_QX_LIST_DISKS, {}, 4096, {}, STATUS_SUCCESS},
        {"owners, root", Root, IOCTL_QX_LIST_OWNERS, {}, 4096, {}, STATUS_SUCCESS},
        {"owners, member", Member, IOCTL_QX_LIST_OWNERS, {}, 4096, {}, STATUS_SUCCESS},
        {"mount by path, member",
         Member,
         IOCTL_QX_MOUNT,
         MountRequestFor(pathImage, u'P', 0),
         0,
         {},
         STATUS_INVALID_PARAMETER},
        {"mount by descriptor, member",
         Member,
         IOCTL_QX_MOUNT,
         MountRequestFor(userImage, u'U', 0),
         0,
         {userFd},
         STATUS_SUCCESS},
        {"descriptor with another request", Member, IOCTL_QX_GET_VERSION, {}, 2, {userFd}, STATUS_INVALID_PARAMETER},
        // The member's disk took the lowest free slot, the one after root's.
        {"idle time of own disk, member",
         Member,
         IOCTL_QX_SET_AUTO_DISMOUNT,
         AutoDismountInput(rootDisk + 1, 3600),
         0,
         {},
         STATUS_SUCCESS},
        {"idle time of root's disk, member",
         Member,
         IOCTL_QX_SET_AUTO_DISMOUNT,
         AutoDismountInput(rootDisk, 3600),
         0,
         {},
         STATUS_ACCESS_DENIED},
        {"idle times, member", Member, IOCTL_QX_LIST_AUTO_DISMOUNT, {}, 4096, {}, STATUS_SUCCESS},
        {"idle time of the member's disk, root",
         Root,
         IOCTL_QX_SET_AUTO_DISMOUNT,
         AutoDismountInput(rootDisk + 1, 0),
         0,
         {},
         STATUS_SUCCESS},
        {"file system on root's disk, member",
         Member,
         IOCTL_QX_MAKE_FILESYSTEM,
         MakeFileSystemInput(rootDisk, QX_FILESYSTEM_EXT4),
         0,
         {},
         STATUS_ACCESS_DENIED},
        {"dismount root's disk, member",
         Member,
         IOCTL_QX_UNMOUNT,
         UnmountInput(rootDisk, false),
         0,
         {},
         STATUS_ACCESS_DENIED},
        {"forced dismount of root's disk, member",
         Member,
         IOCTL_QX_UNMOUNT,
         UnmountInput(rootDisk, true),
         0,
         {},
         STATUS_ACCESS_DENIED},
        {"mount by path, root", Root, IOCTL_QX_MOUNT, MountRequestFor(pathImage, u'P', 0), 0, {}, STATUS_SUCCESS},
        {"dismount root's disk, root", Root, IOCTL_QX_UNMOUNT, UnmountInput(rootDisk, false), 0, {}, STATUS_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ControlClient& sender = c.who == Root ? *client : *member;
        // A wrong status is reported with its row's name and the loop goes on, so one run shows
        // all rows that differ.
        EXPECT_EQ(sender.Request(c.code, c.input, c.capacity, c.descriptors).status, c.expected);
    }
    ::close(userFd);

    // The owners: the member's disk is the member's, root's path mount root's.
    const auto owners = Owners(member->Request(IOCTL_QX_LIST_OWNERS, {}, 4096).output);
    // Looked up by letter here, so the ownership check does not lean on the slot order that the
    // table assumed.
    const std::uint32_t userDisk = member->IdOf('U');
    // Two disks are left, U and P, since R went in the table's last row. This has to stop the test
    // on failure, because at() below throws for an id that is missing.
    ASSERT_EQ(owners.size(), 2u);
    EXPECT_EQ(owners.at(userDisk), member_.uid);
    EXPECT_EQ(owners.at(client->IdOf('P')), 0u);
    // The member dismounts its own disk; the member's file system request reaches the disk.
    EXPECT_NE(member->Request(IOCTL_QX_MAKE_FILESYSTEM, MakeFileSystemInput(userDisk, QX_FILESYSTEM_EXT4), 0).status,
              STATUS_ACCESS_DENIED);
    // A plain dismount by the owner succeeds, the counterpart of the denials the member got for
    // root's disk.
    EXPECT_EQ(member->Dismount(userDisk), STATUS_SUCCESS);
    EXPECT_EQ(client->Dismount(client->IdOf('P')), STATUS_SUCCESS);
}

// Two members share one daemon here: the first owns the disk, the second can see it in the listing
// but cannot remove it.
TEST_F(DaemonUsersTest, AUsersDiskIsListedWithThePathOfItsDescriptorAndOnlyItsOwnerOrRootDismountsIt)
{
    auto a = ConnectAs(member_, daemon.ControlPath());
    auto b = ConnectAs(other_, daemon.ControlPath());
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->OpenStatus(), STATUS_SUCCESS);
    ASSERT_EQ(b->OpenStatus(), STATUS_SUCCESS);
    const TestImage image = UserImage("a.img", member_);
    // The request names another file; the listing shows the one the descriptor is.
    TestImage lie = image;
    // The copy differs from the true image in its path alone, so everything else in the request
    // still fits the file behind the descriptor.
    lie.path = "/etc/shadow";
    const int fd = ::open(image.path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The mount succeeds because the descriptor decides which file is used. Were the path opened
    // instead, the request would meet a different file.
    ASSERT_EQ(a->Request(IOCTL_QX_MOUNT, MountRequestFor(lie, u'A', 0), 0, {fd}).status, STATUS_SUCCESS);
    ::close(fd);
    // The caller's descriptor is already closed, so the listed path cannot depend on it. The
    // expected path is made canonical because the test directory may be reached through symbolic
    // links, which the path of an open file no longer contains.
    EXPECT_EQ(ListedPath(b->List(), u'A'), fs::canonical(image.path).string());
    const std::uint32_t id = a->IdOf('A');
    EXPECT_EQ(b->Dismount(id, false), STATUS_ACCESS_DENIED);
    // Force is tried on its own because it may override a disk in use but must not override
    // ownership.
    EXPECT_EQ(b->Dismount(id, true), STATUS_ACCESS_DENIED);
    EXPECT_EQ(b->IdOf('A'), id); // still there
    // Root succeeds without force and without being the owner, which also shows that the two
    // refused attempts left the disk in a state that can be dismounted.
    EXPECT_EQ(client->Dismount(id, false), STATUS_SUCCESS);
}

// Each bad descriptor must give the right status, leave no disk under the letter and leave the
// daemon with as many open descriptors as before. The second half mounts one image along several
// routes and expects the later mount to lose.
TEST_F(DaemonUsersTest, DescriptorAttacksAreRefusedOrHarmlessAndLeakNothing)
{
    auto member = ConnectAs(member_, daemon.ControlPath());
    ASSERT_TRUE(member);
    ASSERT_EQ(member->OpenStatus(), STATUS_SUCCESS);
    const TestImage image = UserImage("attack.img", member_);
    const auto request = MountRequestFor(image, u'X', 0);
    // The same image and letter as the writable request, with the flag as the sole difference, so
    // that the access mode of the descriptor can be judged against it.
    const auto readOnlyRequest = MountRequestFor(image, u'X', MOUNT_READ_ONLY);

    const fs::path fifo = root.Path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // A block device: a loop device over a copy of the image, when loop devices can be attached.
    const fs::path copy = root.Path() / "copy.img";
    // The loop device gets a copy, so the image used by the other cases is not also held open by a
    // block device.
    fs::copy_file(image.path, copy);
    // Stays empty when loop devices cannot be used or losetup fails. The block device case is then
    // left out and there is nothing to detach at the end.
    std::string loop;
    if (!LoopUnavailableReason()) {
        // With these options losetup attaches the first free loop device and prints its name,
        // which is taken up to the line break.
        const ProgramResult attached = RunProgram({"losetup", "--find", "--show", copy.string()});
        if (attached.exitCode == 0)
            loop = attached.output.substr(0, attached.output.find('\n'));
    }

    struct Case {
        const char* what;
        std::vector<std::uint8_t> request;
        std::vector<std::string> paths; // opened read-write unless the flags say otherwise
        // Passed to open together with O_CLOEXEC. The socket case does not use it, because its
        // descriptor comes from dup.
        int flags;
        NTSTATUS expected;
    };
    // Each row spoils one thing. The two descriptors are each good alone, so their number is what
    // is wrong. The read-only one is a proper regular file, so it is refused for access and not as
    // an invalid parameter.
    std::vector<Case> cases = {
        {"no descriptor", request, {}, O_RDWR, STATUS_INVALID_PARAMETER},
        {"two descriptors", request, {image.path, image.path}, O_RDWR, STATUS_INVALID_PARAMETER},
        {"a directory", request, {root.Path()}, O_RDONLY | O_DIRECTORY, STATUS_INVALID_PARAMETER},
        {"a FIFO", request, {fifo}, O_RDWR | O_NONBLOCK, STATUS_INVALID_PARAMETER},
        {"a socket", request, {"socket"}, O_RDWR, STATUS_INVALID_PARAMETER},
        {"/dev/zero", request, {"/dev/zero"}, O_RDWR, STATUS_INVALID_PARAMETER},
        {"an O_PATH descriptor", request, {image.path}, O_PATH, STATUS_INVALID_PARAMETER},
        {"read-only for a writable mount", request, {image.path}, O_RDONLY, STATUS_ACCESS_DENIED},
    };
    if (!loop.empty())
        cases.push_back({"a block device", request, {loop}, O_RDWR, STATUS_INVALID_PARAMETER});

    // Taken after the connections and the setup, with no disk mounted, so that any later
    // difference comes from the mount requests themselves.
    const std::size_t before = OpenDescriptorCount(daemon.Pid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> fds;
        // The word "socket" is a marker, not a path. The pair's end is duplicated because the loop
        // closes what it sent, and pair[0] must last until the end of the test.
        for (const std::string& path : c.paths)
            fds.push_back(path == "socket" ? ::dup(pair[0]) : ::open(path.c_str(), c.flags | O_CLOEXEC));
        for (int fd : fds)
            ASSERT_GE(fd, 0);
        EXPECT_EQ(member->Request(IOCTL_QX_MOUNT, c.request, 0, fds).status, c.expected);
        for (int fd : fds)
            ::close(fd);
        // 0xFFFFFFFF is the answer of IdOf for a letter without a disk.
        EXPECT_EQ(member->IdOf('X'), 0xFFFFFFFFu);
        // Counted right after the answer, so the daemon has to close what it received before it
        // replies and not at some later time.
        EXPECT_EQ(OpenDescriptorCount(daemon.Pid()), before);
    }

    // Harmless: a read-only descriptor for a read-only mount.
    int fd = ::open(image.path.c_str(), O_RDONLY | O_CLOEXEC);
    // The same kind of descriptor that was denied for the writable request above is enough once
    // the request asks for no writing.
    ASSERT_EQ(member->Request(IOCTL_QX_MOUNT, readOnlyRequest, 0, {fd}).status, STATUS_SUCCESS);
    ::close(fd);
    // A dismount must also give back the descriptors that a successful mount kept, which the next
    // count checks against the same baseline.
    ASSERT_EQ(member->Dismount(member->IdOf('X')), STATUS_SUCCESS);
    EXPECT_EQ(OpenDescriptorCount(daemon.Pid()), before);

    // The same image twice: by two descriptors, by a descriptor then root's path, and by root's
    // path then a descriptor. The second is refused each time.
    const int first = ::open(image.path.c_str(), O_RDWR | O_CLOEXEC);
    // Opened again and not duplicated: two opens give two separate open file descriptions, and
    // flock treats those as rivals, whereas duplicates would share one lock.
    const int second = ::open(image.path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(member->Request(IOCTL_QX_MOUNT, request, 0, {first}).status, STATUS_SUCCESS);
    // The letter Y is free, so the sharing violation can come from the image alone.
    EXPECT_EQ(member->Request(IOCTL_QX_MOUNT, MountRequestFor(image, u'Y', 0), 0, {second}).status,
              STATUS_SHARING_VIOLATION);
    EXPECT_EQ(client->Request(IOCTL_QX_MOUNT, MountRequestFor(image, u'Y', 0), 0).status, STATUS_SHARING_VIOLATION);
    // The caller's own descriptor cannot undo the daemon's lock.
    EXPECT_EQ(::flock(first, LOCK_UN), 0);
    // A passed descriptor shares its open file description with the sender's, so unlocking through
    // "first" would drop a lock taken on that description. The image must still be refused
    // afterwards, so its protection has to rest on something the sender cannot reach.
    EXPECT_EQ(member->Request(IOCTL_QX_MOUNT, MountRequestFor(image, u'Y', 0), 0, {second}).status,
              STATUS_SHARING_VIOLATION);
    ASSERT_EQ(member->Dismount(member->IdOf('X')), STATUS_SUCCESS);
    ASSERT_EQ(client->Request(IOCTL_QX_MOUNT, MountRequestFor(image, u'Y', 0), 0).status, STATUS_SUCCESS);
    // Now root's path mount came first. The member's descriptor is valid and was open all along,
    // yet it has to lose.
    EXPECT_EQ(member->Request(IOCTL_QX_MOUNT, request, 0, {first}).status, STATUS_SHARING_VIOLATION);
    ASSERT_EQ(client->Dismount(client->IdOf('Y')), STATUS_SUCCESS);
    ::close(first);
    ::close(second);
    EXPECT_EQ(OpenDescriptorCount(daemon.Pid()), before);

    ::close(pair[0]);
    ::close(pair[1]);
    // A loop device outlives the process that attached it, so it has to be detached by hand.
    if (!loop.empty())
        RunProgram({"losetup", "--detach", loop});
}

// The limit is filled by one user, then tested from three sides: one disk more for that user, a
// disk for someone else, and a disk for the same user after one was given back.
TEST_F(DaemonUsersTest, AUserMayHaveALimitedNumberOfDisksAndRootIsNotCounted)
{
    auto member = ConnectAs(member_, daemon.ControlPath());
    auto other = ConnectAs(other_, daemon.ControlPath());
    ASSERT_TRUE(member && other);
    std::vector<TestImage> images;
    // This makes the limit plus two images: enough to fill the limit, one that goes beyond it and
    // one for root.
    for (std::uint32_t i = 0; i <= QX_USER_DISK_LIMIT + 1; ++i)
        images.push_back(UserImage("limit" + std::to_string(i) + ".img", member_));
    // The descriptor is closed as soon as the answer is in, so the disks that stay mounted must
    // live on the daemon's own hold of the file.
    auto mount = [&](ControlClient& sender, const TestImage& image, char16_t letter) {
        const int fd = ::open(image.path.c_str(), O_RDWR | O_CLOEXEC);
        const NTSTATUS status = sender.Request(IOCTL_QX_MOUNT, MountRequestFor(image, letter, 0), 0, {fd}).status;
        ::close(fd);
        return status;
    };
    // Letters run upward from K and T is needed below, so the limit can be 9 at most (K to S)
    // before the letters collide.
    for (std::uint32_t i = 0; i < QX_USER_DISK_LIMIT; ++i)
        ASSERT_EQ(mount(*member, images[i], char16_t(u'K' + i)), STATUS_SUCCESS) << i;
    // The next line of the test mounts this same image under this same letter for the other user,
    // so the refusal must not leave either of them taken. The image belongs to the first member,
    // and the descriptor alone gives the other user access.
    EXPECT_EQ(mount(*member, images[QX_USER_DISK_LIMIT], u'T'), STATUS_QUOTA_EXCEEDED);
    // Another user and root are not held back by it.
    EXPECT_EQ(mount(*other, images[QX_USER_DISK_LIMIT], u'T'), STATUS_SUCCESS);
    EXPECT_EQ(client->Request(IOCTL_QX_MOUNT, MountRequestFor(images[QX_USER_DISK_LIMIT + 1], u'V', 0), 0).status,
              STATUS_SUCCESS);
    // One dismounted, one more may be mounted.
    ASSERT_EQ(member->Dismount(member->IdOf('K')), STATUS_SUCCESS);
    // Frees the letter T and the image, which the member's next mount needs. Without it that mount
    // would fail for a reason that has nothing to do with the limit.
    EXPECT_EQ(other->Dismount(other->IdOf('T')), STATUS_SUCCESS);
    EXPECT_EQ(mount(*member, images[QX_USER_DISK_LIMIT], u'T'), STATUS_SUCCESS);
}

// 8 MiB, which is 16384 sectors of 512 bytes.
constexpr std::uint64_t FILE_SYSTEM_VOLUME = 8 << 20;

// Follows one image through its life: made, written by the user, protected against being made
// again, dismounted and found once more. A blank image then shows the other grounds for refusal.
TEST_F(DaemonUsersTest, AnExt4MadeForAUserIsTheUsersAndNeverMadeOverData)
{
    if (auto reason = LoopUnavailableReason())
        GTEST_SKIP() << "file systems on disks: " << *reason;
    auto member = ConnectAs(member_, daemon.ControlPath());
    ASSERT_TRUE(member);
    const TestImage image = UserImage("ext4.img", member_, FILE_SYSTEM_VOLUME);
    ASSERT_EQ(MountByDescriptor(*member, image, u'M'), STATUS_SUCCESS);
    const std::uint32_t id = member->IdOf('M');
    // An unknown kind must be refused before anything is written, since the valid request that
    // follows still has to find the disk empty.
    EXPECT_EQ(member->Request(IOCTL_QX_MAKE_FILESYSTEM, MakeFileSystemInput(id, 9), 0).status,
              STATUS_INVALID_PARAMETER);
    ASSERT_EQ(member->Request(IOCTL_QX_MAKE_FILESYSTEM, MakeFileSystemInput(id, QX_FILESYSTEM_EXT4), 0).status,
              STATUS_SUCCESS);
    // Checked without waiting, so the file system must already be mounted in its folder when the
    // request is answered.
    EXPECT_EQ(MountedType(Folder('M')), "ext4");
    struct stat top {};
    ASSERT_EQ(::stat(Folder('M').c_str(), &top), 0);
    // A new ext4 belongs to root unless told otherwise, and its user could then not create files
    // at the top.
    EXPECT_EQ(top.st_uid, member_.uid);
    // The user writes into it as themselves.
    const fs::path note = Folder('M') / "note.txt";
    // Done in the user's own identity because the test runs as root, for whom the permissions
    // would not matter. O_EXCL makes sure that the file is created here.
    EXPECT_EQ(RunAs(member_,
                    [&] {
                        const int fd = ::open(note.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                        return fd >= 0 && ::write(fd, "mine", 4) == 4 && ::close(fd) == 0 ? 0 : 1;
                    }),
              0);
    struct stat written {};
    ASSERT_EQ(::stat(note.c_str(), &written), 0);
    EXPECT_EQ(written.st_uid, member_.uid);
    // Never over a file system, whoever asks.
    EXPECT_EQ(member->Request(IOCTL_QX_MAKE_FILESYSTEM, MakeFileSystemInput(id, QX_FILESYSTEM_FAT), 0).status,
              STATUS_OBJECT_NAME_COLLISION);
    // Root gets the same refusal although it may act on the member's disk, so the check concerns
    // the disk's content and not the caller.
    EXPECT_EQ(client->Request(IOCTL_QX_MAKE_FILESYSTEM, MakeFileSystemInput(id, QX_FILESYSTEM_EXT4), 0).status,
              STATUS_OBJECT_NAME_COLLISION);
    ASSERT_EQ(member->Dismount(id), STATUS_SUCCESS);
    // Mounted again, the file system is found and the note is there.
    ASSERT_EQ(MountByDescriptor(*member, image, u'M'), STATUS_SUCCESS);
    EXPECT_TRUE(fs::exists(Folder('M') / "note.txt"));
    // The id is asked for again, as the new mount is a new disk and need not have the old id.
    EXPECT_EQ(
        member->Request(IOCTL_QX_MAKE_FILESYSTEM, MakeFileSystemInput(member->IdOf('M'), QX_FILESYSTEM_EXT4), 0).status,
        STATUS_OBJECT_NAME_COLLISION);
    ASSERT_EQ(member->Dismount(member->IdOf('M')), STATUS_SUCCESS);

    // A read-only disk is refused; so is a disk holding a partition table only.
    const TestImage blank = UserImage("blank.img", member_, FILE_SYSTEM_VOLUME);
    // The image is blank, so write protection is the one thing that can stand in the way.
    ASSERT_EQ(MountByDescriptor(*member, blank, u'N', MOUNT_READ_ONLY), STATUS_SUCCESS);
    EXPECT_EQ(
        member->Request(IOCTL_QX_MAKE_FILESYSTEM, MakeFileSystemInput(member->IdOf('N'), QX_FILESYSTEM_EXT4), 0).status,
        STATUS_MEDIA_WRITE_PROTECTED);
    ASSERT_EQ(member->Dismount(member->IdOf('N')), STATUS_SUCCESS);
    // The same image mounted writable, to receive the partition table.
    ASSERT_EQ(MountByDescriptor(*member, blank, u'N'), STATUS_SUCCESS);
    // The bytes are written through the disk's block device, as any partitioning tool would do, so
    // that they reach the image encrypted and can be read back through the disk.
    const fs::path device = fs::read_symlink(daemon.Link('N')); // the loop device
    {
        // A DOS partition table with one Linux partition, and nothing else.
        std::vector<std::uint8_t> sector(512, 0);
        const std::uint8_t entry[16] = {0, 0, 0, 0, 0x83, 0, 0, 0, 0x00, 0x08, 0, 0, 0x00, 0x20, 0, 0};
        // The partition entries of a DOS table start at byte 446. Four entries of 16 bytes end at
        // 510, where the two signature bytes follow.
        std::memcpy(sector.data() + 446, entry, sizeof entry);
        sector[510] = 0x55;
        sector[511] = 0xAA;
        const int fd = ::open(device.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, sector.data(), sector.size(), 0), 512);
        // Forces the sector out of the page cache to the disk, so that the daemon's check of the
        // content finds it.
        ASSERT_EQ(::fsync(fd), 0);
        ::close(fd);
    }
    // No file system exists here, yet the request must fail: partitions count as data too. Asking
    // for FAT shows that the refusal is not tied to ext4.
    EXPECT_EQ(
        member->Request(IOCTL_QX_MAKE_FILESYSTEM, MakeFileSystemInput(member->IdOf('N'), QX_FILESYSTEM_FAT), 0).status,
        STATUS_OBJECT_NAME_COLLISION);
    ASSERT_EQ(member->Dismount(member->IdOf('N')), STATUS_SUCCESS);
}

TEST_F(DaemonUsersTest, AFatMadeForAUserIsMountedAsThatUsersAlone)
{
    if (auto reason = LoopUnavailableReason())
        GTEST_SKIP() << "file systems on disks: " << *reason;
    auto member = ConnectAs(member_, daemon.ControlPath());
    ASSERT_TRUE(member);
    const TestImage image = UserImage("fat.img", member_, FILE_SYSTEM_VOLUME);
    ASSERT_EQ(MountByDescriptor(*member, image, u'F'), STATUS_SUCCESS);
    const std::uint32_t id = member->IdOf('F');
    ASSERT_EQ(member->Request(IOCTL_QX_MAKE_FILESYSTEM, MakeFileSystemInput(id, QX_FILESYSTEM_FAT), 0).status,
              STATUS_SUCCESS);
    // The name the kernel reports for the type is left open. What matters is that something is
    // mounted there.
    EXPECT_NE(MountedType(Folder('F')), "");
    struct stat top {};
    ASSERT_EQ(::stat(Folder('F').c_str(), &top), 0);
    // FAT stores no owners or permissions, so these values can only come from the options the
    // daemon mounted it with.
    EXPECT_EQ(top.st_uid, member_.uid);
    EXPECT_EQ(top.st_gid, member_.gid);
    // The mask picks the rights of group and others: a mode of 0700 leaves 0, while 0750 would
    // leave 050 and fail.
    EXPECT_EQ(top.st_mode & 077, 0u);
    // The owner may look inside; another member may not.
    const fs::path folder = Folder('F');
    EXPECT_EQ(RunAs(member_, [&] { return ::access(folder.c_str(), R_OK | X_OK) == 0 ? 0 : 1; }), 0);
    // The other user is a member as well and may use the daemon, so what keeps them out is the
    // folder's mode. The expected result is 1, the failed access.
    EXPECT_EQ(RunAs(other_, [&] { return ::access(folder.c_str(), R_OK | X_OK) == 0 ? 0 : 1; }), 1);
    ASSERT_EQ(member->Dismount(id), STATUS_SUCCESS);
}

// The output of the program as the user (its standard output), or nothing when it did not run.
std::optional<std::string> OutputAs(const TestUser& user, const fs::path& program, const char* argument)
{
    // The child's standard output goes into this pipe. The parent starts reading after RunAs has
    // returned the exit code, so the program's output has to fit into the pipe's buffer, or the
    // child would block while writing.
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return std::nullopt;
    const int code = RunAs(user, [&] {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        ::execl(program.c_str(), program.c_str(), argument, static_cast<char*>(nullptr));
        // Reached only when execl failed, since a successful exec replaces the child. The code of
        // 1 then turns into an empty result below.
        return 1;
    });
    ::close(pipeFds[1]);
    std::string output;
    char buffer[256];
    ssize_t n;
    // The read ends with 0 because the parent closed its own write end first. With that end still
    // open it would wait for ever.
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, std::size_t(n));
    ::close(pipeFds[0]);
    // Output from a program that ended with an error is dropped, so the caller never compares a
    // partial answer.
    if (code != 0)
        return std::nullopt;
    return output;
}

// Root prepares a set-user-id program and a device node, then the user mounts the same image under
// the same letter, so the paths stay valid. Both files must still be as root made them and yet
// give the user nothing.
TEST_F(DaemonUsersTest, ASetUserIdProgramAndADeviceNodeOnAUsersDiskGiveNothing)
{
    if (auto reason = LoopUnavailableReason())
        GTEST_SKIP() << "file systems on disks: " << *reason;
    // Root makes the traps on a disk of its own.
    const TestImage image = UserImage("traps.img", member_, FILE_SYSTEM_VOLUME);
    ASSERT_EQ(client->Request(IOCTL_QX_MOUNT, MountRequestFor(image, u'S', 0), 0).status, STATUS_SUCCESS);
    const std::uint32_t rootId = client->IdOf('S');
    ASSERT_EQ(client->Request(IOCTL_QX_MAKE_FILESYSTEM, MakeFileSystemInput(rootId, QX_FILESYSTEM_EXT4), 0).status,
              STATUS_SUCCESS);
    const fs::path id = Folder('S') / "id";
    const fs::path node = Folder('S') / "null";
    fs::copy_file("/usr/bin/id", id);
    // The file was copied by root and so belongs to root. The mode adds the set-user-id bit and
    // lets anyone run it.
    ASSERT_EQ(::chmod(id.c_str(), 04755), 0);
    // Character device 1:3 is the null device on Linux, harmless to open should the check fail.
    ASSERT_EQ(::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
    // Lets the user pass through the top folder. Otherwise the program and the node would be out
    // of reach for that reason, and the mount options would not be tested.
    ASSERT_EQ(::chmod(Folder('S').c_str(), 0755), 0);
    ASSERT_TRUE(SyncFolder(Folder('S')));
    ASSERT_EQ(client->Dismount(rootId), STATUS_SUCCESS);

    // The user mounts it.
    auto member = ConnectAs(member_, daemon.ControlPath());
    ASSERT_TRUE(member);
    ASSERT_EQ(MountByDescriptor(*member, image, u'S'), STATUS_SUCCESS);
    struct stat st {};
    ASSERT_EQ(::stat(id.c_str(), &st), 0);
    // The bit and the owner must have survived the remount, or the program would run as the user
    // merely because the trap was gone.
    EXPECT_TRUE(st.st_mode & S_ISUID);
    EXPECT_EQ(st.st_uid, 0u);
    struct statvfs flags {};
    ASSERT_EQ(::statvfs(Folder('S').c_str(), &flags), 0);
    EXPECT_TRUE(flags.f_flag & ST_NOSUID);
    EXPECT_TRUE(flags.f_flag & ST_NODEV);
    // The program runs as the user, not as root.
    const auto euid = OutputAs(member_, id, "-u");
    ASSERT_TRUE(euid);
    // With -u, id prints the effective user id and a line break. A set-user-id bit that took
    // effect would give 0.
    EXPECT_EQ(*euid, std::to_string(member_.uid) + "\n");
    // The node opens for no one.
    EXPECT_EQ(RunAs(member_, [&] { return ::open(node.c_str(), O_RDWR) < 0 && errno == EACCES ? 0 : 1; }), 0);
    // Root passes the permission check on the node's mode, so this failure has to come from the
    // nodev mount.
    EXPECT_LT(::open(node.c_str(), O_RDWR | O_CLOEXEC), 0);
    ASSERT_EQ(member->Dismount(member->IdOf('S')), STATUS_SUCCESS);
}

} // namespace
