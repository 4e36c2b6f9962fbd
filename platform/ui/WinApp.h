// The application object and the toolkit's start and end.
//
// A program declares one global object of a CWinApp subclass and calls AfxWinMain from main().
// AfxWinMain starts the toolkit, runs InitInstance; when that returns TRUE and m_pMainWnd has a
// window, runs the main loop until that window is destroyed; then ExitInstance, and ends the
// toolkit. An exception that escapes a handler outside every modal loop ends the main loop and
// goes to OnUnhandledException (base: rethrow out of AfxWinMain). Inside a modal loop it comes out
// of that loop's DoModal instead (see Dialog.h), so InitInstance catches what escapes its dialog.
#pragma once
#include <exception>
#include <string>
#include "platform/ui/Wnd.h"

class CWinApp : public CCmdTarget {
public:
    // name null: the program's file name.
    explicit CWinApp(const char* name = nullptr);
    ~CWinApp() override;

    virtual BOOL InitInstance();
    // Returns the process's exit code (base: 0).
    virtual int ExitInstance();
    virtual void OnUnhandledException(std::exception_ptr error);

    // The settings key of the original; nothing is stored under it here.
    void SetRegistryKey(const char* key) { registryKey_ = key ? key : ""; }
    const std::string& GetRegistryKey() const { return registryKey_; }

    CWnd* m_pMainWnd = nullptr;
    std::string m_pszAppName;

private:
    std::string registryKey_;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
const char* AfxGetAppName();

// Starts the toolkit (idempotent; false when no display can be opened) and ends it.
bool AfxWinInit(int argc, char** argv);
void AfxWinTerm();
// The program's main: AfxWinInit, the application object's InitInstance ... ExitInstance.
int AfxWinMain(int argc, char** argv);
// True while the toolkit runs.
bool AfxIsToolkitRunning();
