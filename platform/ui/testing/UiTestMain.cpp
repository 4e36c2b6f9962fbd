// main() of the window test programs. Unless it already runs on a private display, the program
// runs itself again under scripts/with-xvfb.sh, which starts one; so the tests neither need a
// display nor touch the user's. Listing the tests needs no display.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>
#include <gtest/gtest.h>
#include "platform/ui/WinApp.h"

// Leak checking (sanitizer builds): fontconfig keeps its font caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

int main(int argc, char** argv)
{
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0)
            listing = true;
    }
    if (!listing && !std::getenv("QUILLON_PRIVATE_DISPLAY")) {
        std::vector<char*> args;
        std::string launcher = QUILLON_WITH_XVFB;
        std::string self = "/proc/self/exe";
        char path[4096];
        const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
        if (length > 0)
            self.assign(path, static_cast<std::size_t>(length));
        args.push_back(launcher.data());
        args.push_back(self.data());
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execv(launcher.c_str(), args.data());
        std::perror(QUILLON_WITH_XVFB);
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    if (listing)
        return RUN_ALL_TESTS();
    if (!AfxWinInit(argc, argv)) {
        std::fprintf(stderr, "cannot open the display %s\n",
                     std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "(none)");
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    AfxWinTerm();
    return result;
}
