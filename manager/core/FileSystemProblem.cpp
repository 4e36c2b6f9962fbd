#include "manager/core/FileSystemProblem.h"

#include <fstream>

#include "platform/system/SystemRoot.h"

std::string FileSystemProblem(char letter)
{
    std::ifstream in(Platform::SystemPath("run/quillon/Volumes/" + std::string(1, letter)));
    std::string line;
    std::getline(in, line);
    return line;
}
