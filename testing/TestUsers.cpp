/*
 * Gives tests real accounts to act as, which takes root. Add creates the group when a member is
 * asked for, then the user, and notes what it made so that the destructor can undo it; a failure
 * leaves its text in problem_. RunAs forks and lets BecomeUser switch the child to the account, so
 * the calling process keeps its own identity.
 */
#include "testing/TestUsers.h"
#include "testing/ServiceTestSupport.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ControlProtocol.h"

namespace DriverTest {

namespace fs = std::filesystem;

TestUsers::~TestUsers()
{
    for (auto it = made_.rbegin(); it != made_.rend(); ++it)
        ServiceTest::RunProcess({"/usr/sbin/userdel", *it});
    if (madeGroup_)
        ServiceTest::RunProcess({"/usr/sbin/groupdel", QX_USER_GROUP});
}

bool TestUsers::EnsureGroup()
{
    if (::getgrnam(QX_USER_GROUP))
        return true;
    const ServiceTest::ProcessResult made = ServiceTest::RunProcess({"/usr/sbin/groupadd", "--system", QX_USER_GROUP});
    if (made.exitCode != 0) {
        problem_ = "groupadd failed: " + made.out + made.err;
        return false;
    }
    madeGroup_ = true;
    return true;
}

std::optional<TestUser> TestUsers::Add(const std::string& tag, bool member)
{
    if (::geteuid() != 0) {
        problem_ = "making users needs root";
        return std::nullopt;
    }
    if (member && !EnsureGroup())
        return std::nullopt;
    // Tag "in" in process 4242 gives "qxin4242"; the same tag twice in one process asks for the
    // same name.
    const std::string name = "qx" + tag + std::to_string(::getpid());
    std::vector<std::string> command = {"/usr/sbin/useradd", "--system", "--no-create-home", "--shell",
                                        "/usr/sbin/nologin"};
    if (member) {
        command.push_back("--groups");
        command.push_back(QX_USER_GROUP);
    }
    command.push_back(name);
    const ServiceTest::ProcessResult made = ServiceTest::RunProcess(command);
    if (made.exitCode != 0) {
        problem_ = "useradd failed: " + made.out + made.err;
        return std::nullopt;
    }
    // Noted before the lookup, so the account is deleted even when the lookup fails.
    made_.push_back(name);
    const passwd* entry = ::getpwnam(name.c_str());
    if (!entry) {
        problem_ = "the new user " + name + " is not in the user database";
        return std::nullopt;
    }
    return TestUser{name, entry->pw_uid, entry->pw_gid};
}

bool BecomeUser(const TestUser& user)
{
    // Groups change before the uid, because setresuid gives up the right to change them; setting
    // the saved ids too bars a way back to root.
    return ::initgroups(user.name.c_str(), user.gid) == 0 && ::setresgid(user.gid, user.gid, user.gid) == 0 &&
           ::setresuid(user.uid, user.uid, user.uid) == 0;
}

int RunAs(const TestUser& user, const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    // _exit keeps the child from running the parent's exit handlers. 255 stands for a failed
    // switch, so a body that returns 255 is reported as -1 too.
    if (child == 0)
        ::_exit(BecomeUser(user) ? body() : 255);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status);
}

std::size_t OpenDescriptorCount(pid_t pid)
{
    std::size_t count = 0;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec))
        ++count;
    return count;
}

} // namespace DriverTest
