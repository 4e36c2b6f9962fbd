// Who keeps a mounted disk busy, for the sentence that refuses its dismount: the processes whose
// open files, working folder or root lie on the disk's file system, or that have its block device
// open, as the kernel shows them under /proc; not the driver, which holds its disks' devices itself.
// Processes of other users are seen only by root.
#pragma once
#include <string>
#include <vector>

// "NAME (pid N)" for each such process of the drive letter's disk, in pid order; empty when none
// is seen or the letter leads to no device.
std::vector<std::string> DiskHolders(char letter);
