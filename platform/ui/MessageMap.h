// The message-map equivalent: a static table per class of command id -> handler and
// notification code + id -> handler, searched from the most derived class to its bases.
//
//   class ImagesView : public CDialogEx {
//       void OnMountImage();
//       void OnListDblClk(NMHDR* nm, LRESULT* result);
//       DECLARE_MESSAGE_MAP()
//   };
//   BEGIN_MESSAGE_MAP(ImagesView, CDialogEx)
//       ON_BN_CLICKED(1002, &ImagesView::OnMountImage)
//       ON_NOTIFY(NM_DBLCLK, 1001, &ImagesView::OnListDblClk)
//   END_MESSAGE_MAP()
//
// A control's notification first goes to the control's own object when it is bound
// (ON_NOTIFY_REFLECT in a CTabCtrl subclass, say); when that does not handle it, to its parent's map.
// Timers and system commands are virtual functions instead (CWnd::OnTimer, CWnd::OnSysCommand).
#pragma once
#include <cstddef>
#include "platform/ui/WinTypes.h"

// Notification codes of commands (WM_COMMAND).
constexpr UINT BN_CLICKED = 0;
constexpr UINT CBN_SELCHANGE = 1;
constexpr UINT EN_CHANGE = 0x300;

// Notification codes of WM_NOTIFY.
constexpr UINT NM_CLICK = static_cast<UINT>(-2);
constexpr UINT NM_DBLCLK = static_cast<UINT>(-3);
constexpr UINT LVN_ITEMCHANGED = static_cast<UINT>(-101);
constexpr UINT TCN_SELCHANGE = static_cast<UINT>(-551);
constexpr UINT TCN_SELCHANGING = static_cast<UINT>(-552);

struct NMHDR {
    HWND hwndFrom = nullptr;
    UINT_PTR idFrom = 0;
    UINT code = 0;
};

// NM_CLICK and NM_DBLCLK of a list view. iItem is -1 when the click hit no row.
struct NMITEMACTIVATE {
    NMHDR hdr;
    int iItem = -1;
    int iSubItem = 0;
};

// LVN_ITEMCHANGED.
struct NMLISTVIEW {
    NMHDR hdr;
    int iItem = -1;
    int iSubItem = 0;
    UINT uNewState = 0;
    UINT uOldState = 0;
    UINT uChanged = 0;
    LPARAM lParam = 0;
};

class CCmdTarget;

enum class MessageKind { End, Command, Notify, NotifyReflect };

using MessageThunk = void (*)(CCmdTarget* target, UINT id, NMHDR* nm, LRESULT* result);

struct MessageMapEntry {
    MessageKind kind = MessageKind::End;
    UINT code = 0;
    UINT idFirst = 0;
    UINT idLast = 0;
    MessageThunk thunk = nullptr;
};

struct MessageMap {
    const MessageMap* (*base)();    // null at CCmdTarget
    const MessageMapEntry* entries; // ends with a MessageKind::End entry
};

template <class T>
struct MessageThunks {
    template <auto F>
    static void Command(CCmdTarget* t, UINT, NMHDR*, LRESULT*)
    {
        (static_cast<T*>(t)->*F)();
    }
    template <auto F>
    static void CommandRange(CCmdTarget* t, UINT id, NMHDR*, LRESULT*)
    {
        (static_cast<T*>(t)->*F)(id);
    }
    template <auto F>
    static void Notify(CCmdTarget* t, UINT, NMHDR* nm, LRESULT* r)
    {
        (static_cast<T*>(t)->*F)(nm, r);
    }
};

// The root of everything that has a message map.
class CCmdTarget {
public:
    CCmdTarget() = default;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;
    virtual ~CCmdTarget() = default;

    // Runs the first matching handler of the map chain; false when none matches.
    bool DispatchCommand(UINT id, UINT code);
    bool DispatchNotify(UINT id, NMHDR* nm, LRESULT* result, bool reflected);

protected:
    static const MessageMap* GetThisMessageMap();
    virtual const MessageMap* GetMessageMap() const { return GetThisMessageMap(); }

private:
    const MessageMapEntry* Find(MessageKind kind, UINT code, UINT id) const;
};

#define DECLARE_MESSAGE_MAP()                       \
protected:                                          \
    static const ::MessageMap* GetThisMessageMap(); \
    const ::MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

#define BEGIN_MESSAGE_MAP(theClass, baseClass)        \
    const ::MessageMap* theClass::GetThisMessageMap() \
    {                                                 \
        using ThisClass = theClass;                   \
        using TheBaseClass = baseClass;               \
        static const ::MessageMapEntry entries[] = {

#define END_MESSAGE_MAP()                                                     \
    ::MessageMapEntry {}                                                      \
    }                                                                         \
    ;                                                                         \
    static const ::MessageMap map{&TheBaseClass::GetThisMessageMap, entries}; \
    return &map;                                                              \
    }

// void (ThisClass::*)(): a button click, a menu command, a command posted with CWnd::PostCommand.
#define ON_COMMAND(id, memberFxn)                                                                         \
    ::MessageMapEntry{::MessageKind::Command, ::BN_CLICKED, static_cast<UINT>(id), static_cast<UINT>(id), \
                      &::MessageThunks<ThisClass>::Command<memberFxn>},
#define ON_BN_CLICKED(id, memberFxn) ON_COMMAND(id, memberFxn)
// void (ThisClass::*)(UINT id)
#define ON_COMMAND_RANGE(idFirst, idLast, memberFxn)                                                               \
    ::MessageMapEntry{::MessageKind::Command, ::BN_CLICKED, static_cast<UINT>(idFirst), static_cast<UINT>(idLast), \
                      &::MessageThunks<ThisClass>::CommandRange<memberFxn>},
// void (ThisClass::*)(): text of an edit changed (typed, or set by the program).
#define ON_EN_CHANGE(id, memberFxn)                                                                      \
    ::MessageMapEntry{::MessageKind::Command, ::EN_CHANGE, static_cast<UINT>(id), static_cast<UINT>(id), \
                      &::MessageThunks<ThisClass>::Command<memberFxn>},
// void (ThisClass::*)(): the user picked another entry of a combo box.
#define ON_CBN_SELCHANGE(id, memberFxn)                                                                      \
    ::MessageMapEntry{::MessageKind::Command, ::CBN_SELCHANGE, static_cast<UINT>(id), static_cast<UINT>(id), \
                      &::MessageThunks<ThisClass>::Command<memberFxn>},
// void (ThisClass::*)(NMHDR*, LRESULT*)
#define ON_NOTIFY(code, id, memberFxn)                                                                              \
    ::MessageMapEntry{::MessageKind::Notify, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(id), \
                      &::MessageThunks<ThisClass>::Notify<memberFxn>},
// In a control's own class: void (ThisClass::*)(NMHDR*, LRESULT*)
#define ON_NOTIFY_REFLECT(code, memberFxn)                                           \
    ::MessageMapEntry{::MessageKind::NotifyReflect, static_cast<UINT>(code), 0u, 0u, \
                      &::MessageThunks<ThisClass>::Notify<memberFxn>},
