// The wizard: a modal sheet with Back, Next (or Finish) and Cancel below its pages.
//
// Next: page.OnWizardNext(); -1 stays, 0 goes to the next page, a template id goes to that page;
// then page.OnKillActive() (FALSE stays) and the new page's OnSetActive(). Back alike with
// OnWizardBack. Finish: page.OnWizardFinish(); TRUE ends the sheet with ID_WIZFINISH. Cancel:
// page.OnQueryCancel(); TRUE ends it with IDCANCEL (as Escape and the close box do).
// A page's window is created (OnInitDialog) when the page is first shown; the title shows the
// active page's caption, or the sheet's when the page has none.
#pragma once
#include <string>
#include <vector>
#include <wx/gdicmn.h>
#include "platform/ui/Dialog.h"

constexpr int ID_WIZBACK = 0x3023;
constexpr int ID_WIZNEXT = 0x3024;
constexpr int ID_WIZFINISH = 0x3025;

constexpr DWORD PSWIZB_BACK = 0x1;
constexpr DWORD PSWIZB_NEXT = 0x2;
constexpr DWORD PSWIZB_FINISH = 0x4;
constexpr DWORD PSWIZB_DISABLEDFINISH = 0x8;

constexpr int PSBTN_BACK = 0;
constexpr int PSBTN_NEXT = 1;
constexpr int PSBTN_FINISH = 2;
constexpr int PSBTN_CANCEL = 5;

class CPropertySheet;

class CPropertyPage : public CDialogEx {
public:
    explicit CPropertyPage(const DialogTemplate& dialogTemplate);

    CPropertySheet* GetParentSheet() const { return sheet_; }
    // Base: TRUE.
    virtual BOOL OnSetActive();
    // Base: UpdateData(TRUE).
    virtual BOOL OnKillActive();
    // Base: 0 (the next page in order, the previous one for Back).
    virtual LRESULT OnWizardNext();
    virtual LRESULT OnWizardBack();
    // Base: TRUE (close).
    virtual BOOL OnWizardFinish();
    // Base: TRUE (allow).
    virtual BOOL OnQueryCancel();

private:
    CPropertySheet* sheet_ = nullptr;
    friend class CPropertySheet;
};

class CPropertySheet : public CDialogEx {
public:
    CPropertySheet(const char* caption, CWnd* parent = nullptr, UINT selectPage = 0);
    ~CPropertySheet() override;

    void AddPage(CPropertyPage* page);
    int GetPageCount() const { return static_cast<int>(pages_.size()); }
    CPropertyPage* GetPage(int index) const { return pages_.at(static_cast<std::size_t>(index)); }
    CPropertyPage* GetActivePage() const;
    int GetActiveIndex() const { return active_; }
    BOOL SetActivePage(int index);
    // Only wizard mode exists; kept so that the manager's code reads as designed.
    void SetWizardMode() {}
    // PSWIZB_* flags. Back is enabled with PSWIZB_BACK; the Next slot shows Finish when
    // PSWIZB_FINISH or PSWIZB_DISABLEDFINISH is given (disabled with the latter), else Next
    // (enabled with PSWIZB_NEXT). Takes effect at once.
    void SetWizardButtons(DWORD flags);
    DWORD GetWizardButtons() const { return buttons_; }
    // As the user pressing the button (PSBTN_*), if it is shown and enabled.
    BOOL PressButton(int button);
    // The texts of the wizard's own buttons (Back, Next, Finish, Cancel), which share the
    // keyboard's mnemonics with the controls of every page.
    static std::vector<std::string> WizardButtonTexts();

    // Returns ID_WIZFINISH or IDCANCEL.
    INT_PTR DoModal() override;
    BOOL OnCommand(UINT id, UINT code) override;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override {}
    void OnCancel() override;
    void BuildWindow() override;

private:
    void Activate(int index);
    void Step(bool forward);
    void Finish();
    int IndexOfTemplate(LRESULT templateId) const;

    std::string caption_;
    wxRect pageArea_;
    std::vector<CPropertyPage*> pages_;
    int active_ = -1;
    UINT startPage_;
    DWORD buttons_ = PSWIZB_NEXT;
    static const DialogTemplate sheetTemplate_;
};
