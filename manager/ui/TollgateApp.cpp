#include "manager/ui/TollgateApp.h"

#include <exception>

#include "crypto/SecureHeap.h"
#include "manager/core/FavoritesManager.h"
#include "manager/core/RandomGenerator.h"
#include "manager/core/UserMessages.h"
#include "manager/ui/ApplicationIcon.h"
#include "manager/ui/DialogRandom.h"
#include "manager/ui/RandomInputFilter.h"
#include "manager/ui/Resource.h"
#include "manager/ui/TollgateDlg.h"
#include "platform/concurrency/CurrentScheduler.h"
#include "platform/concurrency/event.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Resources.h"

// Message boxes are captioned with the product's name, not the program file's.
CTollgateApp::CTollgateApp() : CWinApp("Quillon") {}

CTollgateApp::~CTollgateApp() = default;

BOOL CTollgateApp::InitInstance()
{
    CWinApp::InitInstance();
    RegisterIconResource(IDR_MAINFRAME, ApplicationIcons());

    if (!MakeServices())
        return FALSE;

    Concurrency::event shutdown;
    Concurrency::CurrentScheduler::Create(Concurrency::SchedulerPolicy{});
    Concurrency::CurrentScheduler::RegisterShutdownEvent(shutdown);
    steps_.emplace_back("scheduler");

    SetRegistryKey(REGISTRY_KEY);

    try {
        RunMainWindow();
    } catch (const std::exception& error) {
        MessageBox(nullptr, SingleLine(error.what()), "Exception", MB_OK | MB_ICONERROR);
    }

    // No task of the manager outlives its dialog, so the scheduler ends once this thread leaves it.
    Concurrency::CurrentScheduler::Detach();
    shutdown.wait();
    steps_.emplace_back("scheduler shut down");
    return FALSE;
}

// Each service is made once for the life of the process. The generator comes first, on this
// thread and before any window, so that its input filter sees every event of the windows.
bool CTollgateApp::MakeServices()
{
    try {
        random_ = GetRandomGenerator();
        inputFilter_ = std::make_unique<RandomInputFilter>(*random_);
        SetDialogRandom(&RunDialogRandom);
        steps_.emplace_back("random generator");
        favorites_ = &GetFavoritesManager();
        steps_.emplace_back("favourites store");
        heap_ = &Tessel::GetSecureHeap();
        steps_.emplace_back("secure heap");
    } catch (const std::exception& error) {
        MessageBox(nullptr, "Quillon cannot start.\n\n" + SingleLine(error.what()), "Quillon", MB_OK | MB_ICONERROR);
        return false;
    }
    // A favourites file that could not be read was set aside; the user learns where it is kept
    // before the window opens, and the manager goes on with no favourites.
    if (!favorites_->LoadError().empty())
        MessageBox(nullptr, favorites_->LoadError(), "Quillon", MB_OK | MB_ICONWARNING);
    return true;
}

void CTollgateApp::RunMainWindow()
{
    CTollgateDlg dialog;
    dialog.m_hIcon = LoadIconResource(IDR_MAINFRAME);
    m_pMainWnd = &dialog;
    steps_.emplace_back("main window");
    try {
        dialog.DoModal();
    } catch (...) {
        m_pMainWnd = nullptr;
        throw;
    }
    m_pMainWnd = nullptr;
}
