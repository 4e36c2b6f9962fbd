// The application: makes the process-wide services in order (random generator with its input
// filter, favourites store, secure heap), the scheduler of the user-interface thread, then runs
// the main window; an exception that escapes the window ends in the "Exception" box. At the end
// the thread leaves the scheduler and waits for its shutdown.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/WinApp.h"

class FavoritesManager;
class RandomGenerator;
class RandomInputFilter;
namespace Tessel {
class SecureHeap;
}

class CTollgateApp : public CWinApp {
public:
    CTollgateApp();
    ~CTollgateApp() override;

    // Runs the whole life of the main window and returns FALSE, so that the program ends.
    BOOL InitInstance() override;

    // What start-up made, in the order it made it ("random generator", "favourites store",
    // "secure heap", "scheduler", "main window", "scheduler shut down").
    const std::vector<std::string>& Steps() const noexcept { return steps_; }
    RandomGenerator* Random() const noexcept { return random_; }
    FavoritesManager* Favorites() const noexcept { return favorites_; }
    Tessel::SecureHeap* Heap() const noexcept { return heap_; }

    // The text of the settings key; nothing is stored under it.
    static constexpr char REGISTRY_KEY[] = "Local AppWizard-Generated Applications";

private:
    // False when a service could not be made; the user has been told why.
    bool MakeServices();
    void RunMainWindow();

    std::vector<std::string> steps_;
    RandomGenerator* random_ = nullptr;
    FavoritesManager* favorites_ = nullptr;
    Tessel::SecureHeap* heap_ = nullptr;
    std::unique_ptr<RandomInputFilter> inputFilter_;
};
