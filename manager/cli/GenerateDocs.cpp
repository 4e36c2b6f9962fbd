// tollgate-cli-docs: writes the manual page or the bash completion of tollgate-cli, both made
// from its command table, at build time. Usage: tollgate-cli-docs man|bash-completion OUTPUT
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "manager/cli/BashCompletion.h"
#include "manager/cli/ManPage.h"

int main(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[1], "man") != 0 && std::strcmp(argv[1], "bash-completion") != 0)) {
        std::fprintf(stderr, "usage: tollgate-cli-docs man|bash-completion OUTPUT\n");
        return 2;
    }
    const std::string text = std::strcmp(argv[1], "man") == 0 ? ManPage() : BashCompletion();
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "tollgate-cli-docs: unable to write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
