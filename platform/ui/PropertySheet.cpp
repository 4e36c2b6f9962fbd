/*
 * Runs a wizard in one modal window: BuildWindow lays out the page area and the buttons, and
 * OnInitDialog activates the start page. Button commands arrive in OnCommand, which leads to Step,
 * Finish or OnCancel; each asks the active page first, and the page may refuse. Activate does the
 * actual change of page, and active_ is the state they share, -1 while no page is shown. Pages
 * must be added before DoModal, because the page area is sized from them once.
 */
#include "platform/ui/PropertySheet.h"

#include <algorithm>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/statline.h>
#include "platform/ui/FrameworkInternals.h"

// The template has no size and no controls of its own; BuildWindow supplies both.
const DialogTemplate CPropertySheet::sheetTemplate_{0, "", 0, 0, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                                                    {}};

CPropertyPage::CPropertyPage(const DialogTemplate& dialogTemplate) : CDialogEx(dialogTemplate) {}

BOOL CPropertyPage::OnSetActive() { return TRUE; }
BOOL CPropertyPage::OnKillActive() { return UpdateData(TRUE); }
LRESULT CPropertyPage::OnWizardNext() { return 0; }
LRESULT CPropertyPage::OnWizardBack() { return 0; }
BOOL CPropertyPage::OnWizardFinish() { return TRUE; }
BOOL CPropertyPage::OnQueryCancel() { return TRUE; }

CPropertySheet::CPropertySheet(const char* caption, CWnd* parent, UINT selectPage)
    : CDialogEx(sheetTemplate_, parent), caption_(caption ? caption : ""), startPage_(selectPage)
{
}

// The window is destroyed here, while this class's members still exist; they are gone by the time
// the base destructor runs.
CPropertySheet::~CPropertySheet()
{
    if (m_hWnd)
        DestroyWindow();
}

// Only the pointer is kept and the sheet never deletes it, so the page must outlive its use here.
// The order of the calls is the order of Next and Back.
void CPropertySheet::AddPage(CPropertyPage* page)
{
    page->sheet_ = this;
    pages_.push_back(page);
}

CPropertyPage* CPropertySheet::GetActivePage() const
{
    return active_ >= 0 && active_ < GetPageCount() ? pages_[static_cast<std::size_t>(active_)] : nullptr;
}

namespace {

// Margins and buttons in dialog units, as the system's wizards.
constexpr int kMargin = 7;
constexpr int kButtonWidth = 50;
constexpr int kButtonHeight = 14;

wxButton* Button(wxWindow* sheet, int id) { return dynamic_cast<wxButton*>(sheet->FindWindow(id)); }

constexpr int WIZARD_BUTTONS[] = {ID_WIZBACK, ID_WIZNEXT, ID_WIZFINISH, IDCANCEL};

const char* ButtonText(int id)
{
    switch (id) {
    case ID_WIZBACK:
        return "< &Back";
    case ID_WIZNEXT:
        return "&Next >";
    case ID_WIZFINISH:
        return "Finish";
    default:
        return "Cancel";
    }
}

} // namespace

// The page area takes the largest width and the largest height found among the pages, which may
// come from different pages, so that each one fits. Below it come a line and the row of buttons.
void CPropertySheet::BuildWindow()
{
    wxWindow* wnd = m_hWnd;
    int cx = 0;
    int cy = 0;
    for (const CPropertyPage* page : pages_) {
        cx = std::max(cx, page->GetTemplate().cx);
        cy = std::max(cy, page->GetTemplate().cy);
    }
    // Templates measure in dialog units, which depend on the window's font, so all sizes are
    // converted through this window.
    const wxPoint area = wnd->ConvertDialogToPixels(wxPoint(cx, cy));
    const wxPoint margin = wnd->ConvertDialogToPixels(wxPoint(kMargin, kMargin));
    const wxPoint button = wnd->ConvertDialogToPixels(wxPoint(kButtonWidth, kButtonHeight));
    pageArea_ = wxRect(margin.x, margin.y, area.x, area.y);
    const int width = area.x + 2 * margin.x;
    // GetBottom is the last row inside the rectangle, so 1 is added to get the first row below it.
    const int lineY = pageArea_.GetBottom() + 1 + margin.y;
    const int buttonY = lineY + 2 + margin.y;
    wnd->SetClientSize(width, buttonY + button.y + margin.y);
    new wxStaticLine(wnd, wxID_ANY, wxPoint(margin.x, lineY), wxSize(width - 2 * margin.x, 2));
    const int cancelX = width - margin.x - button.x;
    const int nextX = cancelX - margin.x - button.x;
    // Back touches Next without a gap, while a margin separates Next from Cancel.
    const int backX = nextX - button.x;
    struct {
        int id;
        int x;
    } const buttons[] = {
        {ID_WIZBACK, backX},
        {ID_WIZNEXT, nextX},
        {ID_WIZFINISH, nextX},
        {IDCANCEL, cancelX},
    };
    // Next and Finish are created at the same place; SetWizardButtons shows one of them and hides
    // the other.
    for (const auto& b : buttons) {
        auto* control = new wxButton(wnd, b.id, wxString::FromUTF8(ButtonText(b.id)), wxPoint(b.x, buttonY),
                                     wxSize(button.x, button.y));
        control->Bind(wxEVT_BUTTON, [control](wxCommandEvent&) { UiInternal::RouteCommand(control, BN_CLICKED); });
    }
    // Applies the flags stored before the buttons existed.
    SetWizardButtons(buttons_);
}

std::vector<std::string> CPropertySheet::WizardButtonTexts()
{
    std::vector<std::string> texts;
    for (const int id : WIZARD_BUTTONS)
        texts.emplace_back(ButtonText(id));
    return texts;
}

BOOL CPropertySheet::OnInitDialog()
{
    // A start page past the end becomes the last one: 7 with three pages gives 2. Without pages
    // the result is -1, which Activate ignores.
    Activate(std::min(static_cast<int>(startPage_), GetPageCount() - 1));
    // The page has put the focus.
    return FALSE;
}

// Shows the page at index and hides the one before it. An index out of range changes nothing.
void CPropertySheet::Activate(int index)
{
    if (index < 0 || index >= GetPageCount())
        return;
    CPropertyPage* previous = GetActivePage();
    CPropertyPage* page = pages_[static_cast<std::size_t>(index)];
    // Created at the first visit only, so the controls keep their contents when the user comes
    // back to the page.
    if (!page->m_hWnd) {
        page->Create(this);
        page->MoveWindow(pageArea_.x, pageArea_.y, pageArea_.width, pageArea_.height);
    }
    if (previous && previous != page && previous->m_hWnd)
        previous->ShowWindow(SW_HIDE);
    // Set before OnSetActive, so that a page calling GetActivePage or GetActiveIndex from there
    // sees itself.
    active_ = index;
    const char* title = page->GetTemplate().caption;
    m_hWnd->SetLabel(wxString::FromUTF8(title && *title ? title : caption_.c_str()));
    page->ShowWindow(SW_SHOW);
    page->OnSetActive();
    // The focus goes where the user types next: the page's first control, unless the page has
    // put it on one of its own.
    wxWindow* focus = wxWindow::FindFocus();
    if (page->m_hWnd && (!focus || !page->m_hWnd->IsDescendant(focus))) {
        if (wxWindow* first = UiInternal::FirstFocusable(page->m_hWnd))
            first->SetFocus();
    }
}

int CPropertySheet::IndexOfTemplate(LRESULT templateId) const
{
    for (int i = 0; i < GetPageCount(); ++i) {
        if (pages_[static_cast<std::size_t>(i)]->GetTemplate().id == templateId)
            return i;
    }
    return -1;
}

// Moves only when the active page agrees twice: first OnWizardNext or OnWizardBack names the
// target, then OnKillActive allows leaving. The target is checked in between, so a move that leads
// nowhere does not run OnKillActive.
void CPropertySheet::Step(bool forward)
{
    CPropertyPage* page = GetActivePage();
    if (!page)
        return;
    const LRESULT target = forward ? page->OnWizardNext() : page->OnWizardBack();
    if (target == -1)
        return;
    // With 0 from page 1, Next gives 2 and Back gives 0. Next on the last page gives the page
    // count, and an unknown template id gives -1; both stay on the page.
    const int index = target == 0 ? active_ + (forward ? 1 : -1) : IndexOfTemplate(target);
    if (index < 0 || index >= GetPageCount())
        return;
    if (!page->OnKillActive())
        return;
    Activate(index);
}

// OnKillActive is not called on this path, so a page that must transfer or check its data at the
// end does so in its OnWizardFinish.
void CPropertySheet::Finish()
{
    CPropertyPage* page = GetActivePage();
    if (page && !page->OnWizardFinish())
        return;
    EndDialog(ID_WIZFINISH);
}

void CPropertySheet::OnCancel()
{
    CPropertyPage* page = GetActivePage();
    if (page && !page->OnQueryCancel())
        return;
    EndDialog(IDCANCEL);
}

// May be called before the window exists: the flags are kept and BuildWindow applies them.
void CPropertySheet::SetWizardButtons(DWORD flags)
{
    buttons_ = flags;
    if (!m_hWnd)
        return;
    wxButton* back = Button(m_hWnd, ID_WIZBACK);
    wxButton* next = Button(m_hWnd, ID_WIZNEXT);
    wxButton* finish = Button(m_hWnd, ID_WIZFINISH);
    if (!back || !next || !finish)
        return;
    back->Enable((flags & PSWIZB_BACK) != 0);
    // PSWIZB_BACK | PSWIZB_DISABLEDFINISH (0x9), for example, shows Finish greyed in place of
    // Next, with Back enabled.
    const bool showFinish = (flags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) != 0;
    next->Show(!showFinish);
    next->Enable((flags & PSWIZB_NEXT) != 0);
    finish->Show(showFinish);
    finish->Enable((flags & PSWIZB_FINISH) != 0);
    (showFinish ? finish : next)->SetDefault();
}

// TRUE means that the command was sent, not that the page changed, since the page can still
// refuse.
BOOL CPropertySheet::PressButton(int button)
{
    int id = 0;
    switch (button) {
    case PSBTN_BACK:
        id = ID_WIZBACK;
        break;
    case PSBTN_NEXT:
        id = ID_WIZNEXT;
        break;
    case PSBTN_FINISH:
        id = ID_WIZFINISH;
        break;
    case PSBTN_CANCEL:
        id = IDCANCEL;
        break;
    default:
        return FALSE;
    }
    wxWindow* control = m_hWnd ? m_hWnd->FindWindow(id) : nullptr;
    // Next and Finish both exist at all times, so the hidden one has to be refused here.
    if (!control || !control->IsShown() || !control->IsEnabled())
        return FALSE;
    SendCommand(static_cast<UINT>(id));
    return TRUE;
}

INT_PTR CPropertySheet::DoModal()
{
    active_ = -1;
    // A destructor does the reset so that it happens after the modal loop on every way out,
    // exceptions included.
    struct Reset {
        CPropertySheet* self;
        ~Reset()
        {
            // The pages' windows went with the sheet's; they are created afresh next time.
            self->active_ = -1;
        }
    } reset{this};
    return CDialogEx::DoModal();
}

BOOL CPropertySheet::OnCommand(UINT id, UINT code)
{
    // Whatever CWnd::OnCommand handles does not reach the wizard's own buttons below.
    if (CWnd::OnCommand(id, code))
        return TRUE;
    if (code != BN_CLICKED)
        return FALSE;
    switch (static_cast<int>(id)) {
    case ID_WIZBACK:
        Step(false);
        return TRUE;
    case ID_WIZNEXT:
        Step(true);
        return TRUE;
    case ID_WIZFINISH:
        Finish();
        return TRUE;
    case IDCANCEL:
        OnCancel();
        return TRUE;
    default:
        return FALSE;
    }
}
