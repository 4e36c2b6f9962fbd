/*
 * Reads the sentence recorded for a drive letter under run/quillon/Volumes and wraps it in a
 * message for the user.
 */
#include "manager/core/FileSystemProblem.h"

#include <fstream>

#include "platform/system/SystemRoot.h"

std::string FileSystemProblem(char letter)
{
    std::ifstream in(Platform::SystemPath("run/quillon/Volumes/" + std::string(1, letter)));
    std::string line;
    // If the file cannot be opened, line stays empty, which callers take as no problem.
    std::getline(in, line);
    return line;
}

std::string FileSystemNotMountedMessage(char letter)
{
    const std::string problem = FileSystemProblem(letter);
    return problem.empty() ? problem : std::string("The file system of ") + letter + ": was not mounted: " + problem;
}
