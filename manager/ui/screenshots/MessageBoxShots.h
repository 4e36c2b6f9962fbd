// Pictures of message boxes as the user sees them: a responder for the picture programs that lets
// the toolkit's own box show a message, pictures it into the file given for it and answers it with
// the answer given. Boxes without a picture are answered at once without showing: OK, or No.
#pragma once
#include <deque>
#include <optional>
#include <string>

#include "platform/ui/Responder.h"

class MessageBoxShots : public Responder {
public:
    MessageBoxShots();           // installs itself
    ~MessageBoxShots() override; // puts back the previous responder

    // The next box is pictured into pngPath and answered with answer (IDOK, IDYES, IDNO); with
    // an empty path it is answered without being shown.
    void Picture(std::string pngPath, int answer) { pictures_.push_back({std::move(pngPath), answer}); }
    // The next file dialog chooses path.
    void ChooseFile(std::string path) { files_.push_back(std::move(path)); }
    // Why a picture could not be taken; empty when all were.
    const std::string& Failure() const noexcept { return failure_; }

    int MessageBox(const MessageBoxRequest& request) override;
    std::optional<std::string> FileDialog(const FileDialogRequest& request) override;

private:
    struct Shot {
        std::string pngPath;
        int answer;
    };
    // Called by the toolkit's loop while the box runs: pictures the box once it has been shown a
    // while, then answers it. False once done.
    static int Tick(void* self);

    Responder* previous_;
    std::deque<Shot> pictures_;
    std::deque<std::string> files_;
    std::optional<Shot> showing_;
    int shownTicks_ = 0;
    std::string failure_;
};
