// Throwaway users for the tests of who may use the driver: made with useradd (and the users'
// group with groupadd when it is missing), removed again with the object. Test code runs as one
// of them in a forked child.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace DriverTest {

struct TestUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

class TestUsers {
public:
    TestUsers() = default;
    ~TestUsers(); // removes the users made, then the group when it was made here
    TestUsers(const TestUsers&) = delete;
    TestUsers& operator=(const TestUsers&) = delete;

    // A new system user named after the tag and this process, in QX_USER_GROUP when member;
    // nothing when it cannot be made (the reason in Problem()).
    std::optional<TestUser> Add(const std::string& tag, bool member);
    const std::string& Problem() const { return problem_; }

private:
    bool EnsureGroup();
    std::vector<std::string> made_;
    bool madeGroup_ = false;
    std::string problem_;
};

// Makes this process the user, with the groups of the group database; false when it could not.
bool BecomeUser(const TestUser& user);

// Runs body in a forked child that has become the user (its groups from the group database);
// the child's exit code is body's answer, -1 when it could not become the user or ended otherwise.
int RunAs(const TestUser& user, const std::function<int()>& body);

// Descriptors open in the process (its /proc/PID/fd entries).
std::size_t OpenDescriptorCount(pid_t pid);

} // namespace DriverTest
