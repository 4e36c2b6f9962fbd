// The restore of an image's header from a header backup file, as the mount wizard's first page
// runs it for the image path it shows: it offers to back up the current header first, then asks
// for the backup file and writes it over the start of the image. Every outcome is a message box.
#pragma once
#include <string>

class CWnd;

// Does nothing when the path is empty or names nothing that exists.
void RestoreImageHeader(CWnd& owner, const std::string& imagePath);
