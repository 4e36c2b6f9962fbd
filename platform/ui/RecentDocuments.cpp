// GTK's recent manager, reached through the few calls looked up at run time (the toolkit has
// GTK loaded already), so that building needs no GTK headers.
#include "platform/ui/RecentDocuments.h"

#include <dlfcn.h>

namespace {

// Gives null when no loaded library has the symbol, so callers test the result before use. The
// cast is unchecked: Fn must match the function's real signature.
template <class Fn>
Fn Lookup(const char* name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

void* Settings()
{
    auto settings = Lookup<void* (*)()>("gtk_settings_get_default");
    return settings ? settings() : nullptr;
}

constexpr const char* kEnabled = "gtk-recent-files-enabled";

} // namespace

void AddToRecentDocuments(const std::string& path)
{
    auto manager = Lookup<void* (*)()>("gtk_recent_manager_get_default");
    auto add = Lookup<int (*)(void*, const char*)>("gtk_recent_manager_add_item");
    auto toUri = Lookup<char* (*)(const char*, const char*, void**)>("g_filename_to_uri");
    auto release = Lookup<void (*)(void*)>("g_free");
    // g_filename_to_uri accepts absolute paths only, so a relative or empty path is dropped here.
    if (!manager || !add || !toUri || !release || path.empty() || path[0] != '/')
        return;
    char* uri = toUri(path.c_str(), nullptr, nullptr);
    if (!uri)
        return;
    add(manager(), uri);
    // The URI string belongs to the caller and must be freed with GLib's own function.
    release(uri);
}

// Nested objects must end in reverse order: the inner one saves 0 and puts 0 back, and the outer
// one then restores the user's value.
RecentDocumentsPaused::RecentDocumentsPaused()
{
    void* settings = Settings();
    auto get = Lookup<void (*)(void*, const char*, ...)>("g_object_get");
    auto set = Lookup<void (*)(void*, const char*, ...)>("g_object_set");
    if (!settings || !get || !set)
        return;
    get(settings, kEnabled, &previous_, nullptr);
    set(settings, kEnabled, 0, nullptr);
    // Stays false when nothing was switched off, so the destructor does not write the default of
    // previous_ over the user's setting.
    changed_ = true;
}

RecentDocumentsPaused::~RecentDocumentsPaused()
{
    if (!changed_)
        return;
    if (auto set = Lookup<void (*)(void*, const char*, ...)>("g_object_set"))
        set(Settings(), kEnabled, previous_, nullptr);
}
