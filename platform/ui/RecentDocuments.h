// The user's recent documents (the desktop's list of recently used files, kept by GTK in
// $XDG_DATA_HOME/recently-used.xbel). The file dialogs add the chosen file unless
// OFN_DONTADDTORECENT is given.
#pragma once
#include <string>

// Adds a file; the toolkit writes the list shortly after, from its event loop.
void AddToRecentDocuments(const std::string& path);

// While one lives, the toolkit's own file chooser adds nothing to the list.
class RecentDocumentsPaused {
public:
    RecentDocumentsPaused();
    ~RecentDocumentsPaused();
    RecentDocumentsPaused(const RecentDocumentsPaused&) = delete;
    RecentDocumentsPaused& operator=(const RecentDocumentsPaused&) = delete;

private:
    int previous_ = 1;
    bool changed_ = false;
};
