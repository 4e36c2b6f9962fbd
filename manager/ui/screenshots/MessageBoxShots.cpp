#include "manager/ui/screenshots/MessageBoxShots.h"

#include <cstring>
#include <dlfcn.h>
#include <exception>
#include <stdexcept>

#include "platform/ui/testing/WindowShot.h"

namespace {

// GTK and GLib are loaded with the toolkit; their few calls needed here are looked up.
template <class Fn>
Fn Lookup(const char* name)
{
    void* symbol = dlsym(RTLD_DEFAULT, name);
    if (!symbol)
        throw std::runtime_error(std::string("message box shot: the toolkit has no ") + name);
    return reinterpret_cast<Fn>(symbol);
}

struct GList {
    void* data;
    GList* next;
    GList* prev;
};

// The message box GTK shows, once it is on the screen; null before.
void* ShownMessageBox()
{
    const auto list = Lookup<GList* (*)()>("gtk_window_list_toplevels");
    const auto typeName = Lookup<const char* (*)(void*)>("g_type_name_from_instance");
    const auto mapped = Lookup<int (*)(void*)>("gtk_widget_get_mapped");
    const auto release = Lookup<void (*)(GList*)>("g_list_free");
    void* found = nullptr;
    GList* windows = list();
    for (GList* each = windows; each != nullptr; each = each->next)
        if (std::strcmp(typeName(each->data), "GtkMessageDialog") == 0 && mapped(each->data))
            found = each->data;
    release(windows);
    return found;
}

int GtkResponse(int answer)
{
    constexpr int GTK_RESPONSE_OK = -5, GTK_RESPONSE_CANCEL = -6, GTK_RESPONSE_YES = -8, GTK_RESPONSE_NO = -9;
    switch (answer) {
    case IDYES:
        return GTK_RESPONSE_YES;
    case IDNO:
        return GTK_RESPONSE_NO;
    case IDCANCEL:
        return GTK_RESPONSE_CANCEL;
    default:
        return GTK_RESPONSE_OK;
    }
}

// Ticks of 100 ms that a box is left on the screen before its picture, for GTK to draw it whole.
constexpr int SETTLE_TICKS = 6;

} // namespace

MessageBoxShots::MessageBoxShots() : previous_(SetResponder(this)) {}

MessageBoxShots::~MessageBoxShots() { SetResponder(previous_); }

int MessageBoxShots::MessageBox(const MessageBoxRequest& request)
{
    if (pictures_.empty())
        return (request.type & MB_TYPEMASK) == MB_OK ? IDOK : IDNO;
    showing_ = pictures_.front();
    pictures_.pop_front();
    if (showing_->pngPath.empty())
        return showing_->answer;
    shownTicks_ = 0;
    Lookup<unsigned (*)(unsigned, int (*)(void*), void*)>("g_timeout_add")(100, &MessageBoxShots::Tick, this);
    // The toolkit's own box, while the ticks picture and answer it.
    SetResponder(nullptr);
    const int answer = GetResponder().MessageBox(request);
    SetResponder(this);
    showing_.reset();
    return answer;
}

int MessageBoxShots::Tick(void* self)
{
    auto& shots = *static_cast<MessageBoxShots*>(self);
    try {
        void* box = ShownMessageBox();
        if (box == nullptr || ++shots.shownTicks_ < SETTLE_TICKS)
            return 1;
        try {
            SaveNativeWindowShot(box, shots.showing_->pngPath);
        } catch (const std::exception& error) {
            shots.failure_ = error.what();
        }
        Lookup<void (*)(void*, int)>("gtk_dialog_response")(box, GtkResponse(shots.showing_->answer));
    } catch (const std::exception& error) {
        shots.failure_ = error.what();
    }
    return 0;
}

std::optional<std::string> MessageBoxShots::FileDialog(const FileDialogRequest&)
{
    if (files_.empty())
        return std::nullopt;
    std::string path = files_.front();
    files_.pop_front();
    return path;
}
