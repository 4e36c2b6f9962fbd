/*
 * Starts the wxWidgets toolkit, runs the application object through its life and shuts the toolkit
 * down again. The CWinApp constructor records the object in theApp, which must happen before
 * AfxWinMain looks for it. toolkitRunning makes a second AfxWinInit succeed without work and an
 * unmatched AfxWinTerm do nothing. Exceptions from InitInstance, and those kept while the main
 * loop ran, meet in one catch block in AfxWinMain.
 */
#include "platform/ui/WinApp.h"

#include <cstdio>
#include <filesystem>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/init.h>
#include "platform/ui/EndRequest.h"
#include "platform/ui/FrameworkInternals.h"

namespace {

CWinApp* theApp = nullptr;
bool toolkitRunning = false;
std::string programName;

// The toolkit's application object: no command line of its own, no window of its own.
class ToolkitApp : public wxApp {
public:
    bool OnInit() override { return true; }
    // An exception from a handler that the program bound to the toolkit directly (an event
    // filter, say) takes the way of the framework's handlers' exceptions.
    bool OnExceptionInMainLoop() override
    {
        UiInternal::KeepCurrentException();
        // True tells wxWidgets not to leave the loop on its own account; AfxWinMain asks for the
        // kept exception once OnRun has returned.
        return true;
    }
};

void ReportAssertion(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    std::fprintf(stderr, "wx assertion failed at %s:%d in %s: %s %s\n", static_cast<const char*>(file.utf8_str()), line,
                 static_cast<const char*>(func.utf8_str()), static_cast<const char*>(cond.utf8_str()),
                 static_cast<const char*>(msg.utf8_str()));
}

} // namespace

CWinApp::CWinApp(const char* name) : m_pszAppName(name ? name : "") { theApp = this; }

CWinApp::~CWinApp()
{
    // A later application object may have taken the place, and its pointer must stay.
    if (theApp == this)
        theApp = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }
int CWinApp::ExitInstance() { return 0; }
void CWinApp::OnUnhandledException(std::exception_ptr error) { std::rethrow_exception(error); }

CWinApp* AfxGetApp() { return theApp; }
CWnd* AfxGetMainWnd() { return theApp ? theApp->m_pMainWnd : nullptr; }

const char* AfxGetAppName()
{
    if (theApp && !theApp->m_pszAppName.empty())
        return theApp->m_pszAppName.c_str();
    return programName.c_str();
}

bool AfxWinInit(int argc, char** argv)
{
    if (toolkitRunning)
        return true;
    // The file name without folder and last extension: "/opt/bin/manager.bin" gives "manager".
    if (argc > 0 && argv && argv[0])
        programName = std::filesystem::path(argv[0]).stem().string();
    if (theApp && theApp->m_pszAppName.empty())
        theApp->m_pszAppName = programName;
    wxApp::SetInstance(new ToolkitApp);
    if (!wxEntryStart(argc, argv))
        return false;
    wxSetAssertHandler(ReportAssertion);
    // wxEntryStart does not call OnInit, so it is done here; on failure wxEntryCleanup undoes the
    // start.
    if (!wxTheApp->CallOnInit()) {
        wxEntryCleanup();
        return false;
    }
    wxInitAllImageHandlers();
    if (!InstallEndSignals())
        std::fprintf(stderr, "%s: termination signals will end the program at once\n", AfxGetAppName());
    toolkitRunning = true;
    return true;
}

void AfxWinTerm()
{
    if (!toolkitRunning)
        return;
    RemoveEndSignals();
    // OnExit must come before wxEntryCleanup, which deletes the application object.
    wxTheApp->OnExit();
    wxEntryCleanup();
    toolkitRunning = false;
}

bool AfxIsToolkitRunning() { return toolkitRunning; }

int AfxWinMain(int argc, char** argv)
{
    CWinApp* app = AfxGetApp();
    if (!app) {
        std::fprintf(stderr, "no application object\n");
        return 1;
    }
    // A toolkit started by the caller (a test program) stays running for it.
    const bool started = !toolkitRunning;
    if (!AfxWinInit(argc, argv)) {
        std::fprintf(stderr, "%s: cannot open the display\n", AfxGetAppName());
        return 1;
    }
    // The destructor runs after ExitInstance has given its result, and also when
    // OnUnhandledException throws, so both still find the toolkit running.
    struct Term {
        bool started;
        ~Term()
        {
            if (started)
                AfxWinTerm();
        }
    } term{started};
    try {
        if (app->InitInstance() && app->m_pMainWnd && app->m_pMainWnd->m_hWnd) {
            wxTheApp->OnRun();
        }
        // Thrown again inside the try block so that it reaches OnUnhandledException like an
        // exception straight from InitInstance.
        if (UiInternal::HasPendingException())
            std::rethrow_exception(UiInternal::TakePendingException());
    } catch (...) {
        app->OnUnhandledException(std::current_exception());
    }
    return app->ExitInstance();
}
