// Dialogs: a modal top-level dialog (DoModal) or a child page (Create) built from a template.
#pragma once
#include "platform/ui/DataExchange.h"
#include "platform/ui/DialogTemplate.h"
#include "platform/ui/Wnd.h"

class CDialogEx : public CWnd {
public:
    // The template must outlive the object (templates are static tables).
    explicit CDialogEx(const DialogTemplate& dialogTemplate, CWnd* parent = nullptr);
    ~CDialogEx() override;

    // Creates the window and its controls, runs OnInitDialog, runs the modal loop until
    // EndDialog, destroys the window and returns the code given to EndDialog. An exception that
    // escaped a handler while the loop ran ends the loop and is rethrown from here.
    virtual INT_PTR DoModal();
    // A modeless child (WS_CHILD template) of parent, at (0, 0) with the template's size; visible
    // when the template has WS_VISIBLE. OnInitDialog runs before Create returns.
    BOOL Create(CWnd* parent);
    BOOL Create(UINT templateId, CWnd* parent); // templateId must be the template's own
    // Ends the modal loop with result (also from OnInitDialog: the dialog then never shows).
    void EndDialog(int result);

    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    const DialogTemplate& GetTemplate() const { return template_; }
    // Converts dialog units to pixels for this dialog's font (the rectangle's corners each).
    void MapDialogRect(CRect* rect) const;

protected:
    // Base: UpdateData(FALSE); returns TRUE.
    virtual BOOL OnInitDialog();
    // Base: UpdateData(TRUE) and, when it succeeds, EndDialog(IDOK).
    virtual void OnOK();
    // Base: EndDialog(IDCANCEL).
    virtual void OnCancel();
    virtual void DoDataExchange(CDataExchange* dx);

public:
    BOOL OnCommand(UINT id, UINT code) override;
    // Framework internals.
    void CreateControls(); // the template's controls on m_hWnd
    CWnd* m_pParentWnd;

protected:
    void OnSysCommand(UINT id, LPARAM lParam) override;
    // Sizes the new window from the template and creates its controls (a wizard lays out its
    // pages and buttons instead).
    virtual void BuildWindow();
    void BindTopLevelKeys();

private:
    const DialogTemplate& template_;
    bool endRequested_ = false;
    int endResult_ = 0;
    bool modal_ = false;

    friend class CPropertySheet;
};
