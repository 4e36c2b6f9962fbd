// "Formating image...": runs the creation of an image on a task of the scheduler while a bar
// shows its progress, with the percentage and the time left above it, closes itself when the
// creation ends and lets the user cancel.
//
// Two tasks start with the object, before its window exists: the format task runs CreateImage
// and sends each fraction done to an overwrite buffer; the progress task reads the buffer and
// hands the bar's position to the user-interface thread as a posted call, never waiting for that
// thread (which may itself be waiting for the tasks). The format task closes the dialog with
// IDOK when the creation ends, also when that happens before the window exists; an error closes
// it as well, and WaitForCreation rethrows it.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>

#include "crypto/SecureHeap.h"
#include "platform/concurrency/overwrite_buffer.h"
#include "platform/concurrency/task_group.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/ProgressCtrl.h"

class DialogFormatProgress : public CDialogEx {
public:
    // Copies the inputs (the password bytes into locked memory) and starts both tasks.
    // Throws std::runtime_error when the locked heap has no room for the password.
    DialogFormatProgress(const std::filesystem::path& imagePath, std::uint64_t size, std::int32_t cipherId,
                         const std::uint8_t* password, std::uint32_t passwordLength, bool quickFormat,
                         CWnd* parent = nullptr);
    // Cancels and waits for the tasks; an error of the creation that WaitForCreation did not
    // take is dropped here (a destructor cannot pass it on).
    ~DialogFormatProgress() override;

    // Cancels what still runs, waits for both tasks and rethrows the error of the creation, if
    // any. Call it once the dialog has closed: the wizard shows that error.
    void WaitForCreation();
    // True when the creation stopped early because it was cancelled (the file stays as far as
    // it was written).
    bool StoppedByCancel() const noexcept { return stopped_.load(); }

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnCancel() override;

private:
    void Format();
    void ShowProgress();

    Tessel::SecureBlock password_;
    std::uint32_t passwordLength_;
    std::filesystem::path imagePath_;
    std::uint64_t size_;
    std::int32_t cipherId_;
    bool quickFormat_;
    std::chrono::steady_clock::time_point started_; // for the time left
    std::atomic<bool> stopped_{false};
    bool waited_ = false;
    CProgressCtrl progress_;
    Concurrency::overwrite_buffer<double> fraction_;
    // Last: it goes first, so no task outlives the members it reads.
    Concurrency::task_group tasks_;
};
