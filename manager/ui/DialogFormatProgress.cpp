/*
 * Runs CreateImage on one task and turns its reports into window updates on a second one.
 * Fractions flow from the creation's callback into fraction_, from there to ShowProgress, and on
 * to the user-interface thread as posted calls. The cancel state of tasks_ is the stop signal that
 * both sides poll: the callback at each report, the progress loop at each pass. Cancel,
 * WaitForCreation, the destructor and a finished creation set it.
 */
#include "manager/ui/DialogFormatProgress.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <thread>

#include "manager/core/ImageCreation.h"
#include "manager/core/RandomGenerator.h"
#include "manager/ui/CreateResource.h"
#include "manager/ui/FormatProgressText.h"

namespace {

const ControlTemplate CONTROLS[] = {
    {ControlKind::Static, IDC_FORMAT_STATUS, 27, 9, 163, 8, "0% done", SS_NOPREFIX},
    {ControlKind::ProgressBar, IDC_FORMAT_PROGRESS, 27, 22, 163, 14, nullptr, WS_BORDER},
    {ControlKind::PushButton, IDCANCEL, 167, 44, 50, 14, "Cancel", WS_TABSTOP},
};

const DialogTemplate TEMPLATE{
    IDD_FORMAT_PROGRESS, "Formating image...", 224, 65, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, CONTROLS};
const TemplateRegistration REGISTERED{TEMPLATE};

// The progress task wakes at most this often: the creation reports every 4112 bytes, far more
// often than a bar can show, and a reader that waited for each report would keep a core busy.
constexpr auto PROGRESS_PERIOD = std::chrono::milliseconds(20);

} // namespace

DialogFormatProgress::DialogFormatProgress(const std::filesystem::path& imagePath, std::uint64_t size,
                                           std::int32_t cipherId, const std::uint8_t* password,
                                           std::uint32_t passwordLength, bool quickFormat, CWnd* parent)
    : CDialogEx(TEMPLATE, parent), password_(Tessel::GetSecureHeap(), passwordLength), passwordLength_(passwordLength),
      imagePath_(imagePath), size_(size), cipherId_(cipherId), quickFormat_(quickFormat),
      started_(std::chrono::steady_clock::now())
{
    // A throw here leaves no task behind, because both tasks start only after this check and the
    // copy.
    if (!password_)
        throw std::runtime_error("The password is too long to be kept in locked memory");
    // With length 0 the pointer may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (passwordLength != 0)
        std::memcpy(password_.data(), password, passwordLength);
    tasks_.run([this] { Format(); });
    tasks_.run([this] { ShowProgress(); });
}

DialogFormatProgress::~DialogFormatProgress()
{
    if (!waited_) {
        tasks_.cancel();
        try {
            tasks_.wait();
        } catch (...) {
        }
    }
}

void DialogFormatProgress::WaitForCreation()
{
    if (waited_)
        return;
    tasks_.cancel();
    // Set before the wait, which may throw the creation's error: the destructor then does not wait
    // a second time.
    waited_ = true;
    tasks_.wait();
}

void DialogFormatProgress::DoDataExchange(CDataExchange* dx)
{
    CDialogEx::DoDataExchange(dx);
    DDX_Control(dx, IDC_FORMAT_PROGRESS, progress_);
}

BOOL DialogFormatProgress::OnInitDialog()
{
    CDialogEx::OnInitDialog();
    return TRUE;
}

void DialogFormatProgress::OnCancel()
{
    tasks_.cancel();
    CDialogEx::OnCancel();
}

void DialogFormatProgress::Format()
{
    fraction_.send(0.0);
    try {
        RandomGenerator* generator = GetRandomGenerator();
        CreateImage(*generator, imagePath_, size_, cipherId_, password_.data(), passwordLength_, !quickFormat_,
                    [this](double fraction) {
                        fraction_.send(fraction);
                        if (!tasks_.is_canceling())
                            return true;
                        // Set only when a report meets the cancel. A cancel after the last report
                        // changes nothing, so a fully created image is not marked as stopped.
                        stopped_ = true;
                        return false;
                    });
    } catch (...) {
        // The bar would stand still: close the dialog, and the error reaches the wizard.
        PostCall([this] { EndDialog(IDABORT); });
        throw;
    }
    PostCommand(IDOK);
    // ShowProgress loops until the group is cancelled, so a successful creation has to end it
    // here.
    tasks_.cancel();
}

void DialogFormatProgress::ShowProgress()
{
    std::uint64_t seen = 0;
    double latest = 0.0;
    int shown = -1;
    std::string said;
    while (!tasks_.is_canceling()) {
        // The time left changes also while no new fraction comes.
        if (const std::optional<double> fraction = fraction_.receive_newer(seen, PROGRESS_PERIOD))
            latest = *fraction;
        // Rounds down: 0.999 gives 99, and 100 appears only at a fraction of 1.0.
        const int position = static_cast<int>(std::floor(latest * 100));
        std::string text = FormatProgressText(latest, std::chrono::steady_clock::now() - started_);
        if (position != shown || text != said) {
            shown = position;
            said = text;
            // Posted, never sent: this task must not wait for the user-interface thread.
            PostCall([this, position, text = std::move(text)] {
                if (!progress_.GetSafeHwnd())
                    return;
                progress_.SetPos(position);
                if (CWnd* status = GetDlgItem(IDC_FORMAT_STATUS))
                    status->SetWindowText(text);
            });
        }
        // receive_newer can return at once when fractions come quickly, so this sleep is what
        // holds the rate. While no new fraction comes, a pass takes about 40 ms, the wait and the
        // sleep together.
        std::this_thread::sleep_for(PROGRESS_PERIOD);
    }
}
