// The build progress window. The build runs on the GUI thread inside WMAfterShow (its workers
// only read and compress); the window stays responsive during the message-loop turns the build
// hands out (at the start of each file and after each block), and a Cancel click is acted on at
// the next of them.
#include "f_progress.h"

#include <commctrl.h>

#include <exception>

#include "f_texts.h"
#include "tvbuildhost.h"
#include "tvdialogs.h"
#include "tverrors.h"
#include "tvprogress.h"

namespace tv {

namespace {
// Right-aligned on one line (SS_CENTERIMAGE makes a text label single-line): a path longer than
// the label shows its end, its left end cut off at the label's edge.
const DWORD PathLabel = SS_RIGHT | SS_NOPREFIX | SS_CENTERIMAGE;

// The Enter that started the build (the main window's default button) is often held a moment or
// pressed twice; its repeats and a second press within this many milliseconds of the window
// showing reach this window, whose focused Cancel must not take them.
const DWORD EnterGuardMs = 1000;

// The standard dialog font, asking for the Chinese character set of the labels, so that the font
// mapper picks a face with Chinese glyphs whatever the system's code page.
const FontSpec& ProgressFont() {
    static FontSpec font = [] {
        FontSpec spec = DialogFontSpec();
        spec.charset = GB2312_CHARSET;
        return spec;
    }();
    return font;
}
} // namespace

Tfprogress::Tfprogress(HWND owner, const std::wstring& caption, const BuildRequest& request,
                       const BuildOptions& options)
    : request(request), buildOptions(options) {
    FormCreate(owner, caption);
}

void Tfprogress::FormCreate(HWND owner, const std::wstring& caption) {
    // Single fixed border and no border icons: no close box, no system menu.
    CreateForm(L"Tfprogress", caption, 632, 152, WS_POPUP | WS_CAPTION | WS_CLIPCHILDREN, 0, owner,
               owner, &ProgressFont());
    if (!Handle()) return;
    AddLabel(id_lfile, FileText, 16, 16);
    lsource = AddControl(id_lsource_progress, L"STATIC", L"", PathLabel, 104, 16, 513, 0, nullptr,
                         0, FitLineHeight);
    pbfile = AddControl(id_pbfile, PROGRESS_CLASSW, L"", 0, 16, 32, 601, 17);
    AddLabel(id_ltotal, TotalText, 16, 64);
    ltarget = AddControl(id_ltarget_progress, L"STATIC", L"", PathLabel, 104, 64, 513, 0, nullptr,
                         0, FitLineHeight);
    pbtotal = AddControl(id_pbtotal, PROGRESS_CLASSW, L"", 0, 16, 80, 601, 17);
    AddLabel(id_llsize, SizeText, 16, 120);
    lsize = AddLabel(id_lsize, L"", 108, 120);
    bcancel =
        AddControl(id_bcancel, L"BUTTON", CancelText, WS_TABSTOP | BS_PUSHBUTTON, 544, 112, 73, 25);
    SendMessageW(pbfile, PBM_SETRANGE32, 0, ProgressMax);
    SendMessageW(pbtotal, PBM_SETRANGE32, 0, ProgressMax);
    activeControl = bcancel;
}

void Tfprogress::ClearLabels() {
    SetWindowTextA(lsize, "");
    SizeLabelToText(lsize);
    SetWindowTextA(lsource, "");
    SetWindowTextA(ltarget, "");
}

void Tfprogress::SetSourceLine(const std::string& text) {
    SetWindowTextA(lsource, text.c_str());
}

void Tfprogress::SetTargetLine(const std::string& text) {
    SetWindowTextA(ltarget, text.c_str());
}

void Tfprogress::ShowProgress(int32_t filePosition, int32_t totalPosition, bool setSize,
                              const std::string& sizeText) {
    SendMessageA(pbfile, PBM_SETPOS, filePosition, 0);
    SendMessageA(pbtotal, PBM_SETPOS, totalPosition, 0);
    if (setSize) {
        SetWindowTextA(lsize, sizeText.c_str());
        SizeLabelToText(lsize);
    }
}

// The build starts only once the window is on screen.
void Tfprogress::FormShow() {
    shownAt = GetTickCount();
    PostMessageA(Handle(), WM_AFTERSHOW, AfterShowParameter, AfterShowParameter);
}

// The window closes only when the build returns, never from its frame.
void Tfprogress::FormClose() {}

// Esc is Cancel, at once, wherever the focus is.
bool Tfprogress::FormKeyDown(UINT key) {
    if (key != VK_ESCAPE) return false;
    bcancelClick();
    return true;
}

// An Enter held down (the key-down repeats with the previous state down) or pressed within the
// first moment belongs to the press that started the build. The key's own time counts, not the
// time it is handled: a build handles keys only at its message-loop turns.
bool Tfprogress::AcceptsEnter(const MSG& message) const {
    bool repeat = (message.lParam & (1L << 30)) != 0;
    return !repeat && message.time - shownAt >= EnterGuardMs;
}

void Tfprogress::CancelForClose() {
    closingProgram = true;
    cancelRequested = true;
}

void Tfprogress::WMAfterShow(WPARAM wParam, LPARAM lParam) {
    if (wParam != AfterShowParameter || lParam != static_cast<LPARAM>(AfterShowParameter)) return;
    bool built = false;
    try {
        built = BuildArchive(request, buildOptions, WindowedBuildHost(this));
    } catch (const std::exception& error) {
        ShowError(ExceptionText(error));
    } catch (...) {
        ShowError(std::wstring(DialogTexts[TextErrorCaption]));
    }
    SetModalResult(built ? ResultOk : ResultCancel);
}

void Tfprogress::bcancelClick() {
    cancelRequested = true;
}

LRESULT Tfprogress::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_AFTERSHOW) {
        WMAfterShow(wParam, lParam);
        return 0;
    }
    return tform::HandleMessage(message, wParam, lParam);
}

void Tfprogress::Command(int id, int code, HWND control) {
    if (control && id == id_bcancel && code == BN_CLICKED) bcancelClick();
}

void UpdateProgress(Tfprogress* window, int32_t fileDone, int32_t fileSize, int64_t doneTotal,
                    int64_t total) {
    if (!window) return;
    ProgressView view = ComputeProgress(fileDone, fileSize, doneTotal, total);
    window->ShowProgress(view.FilePosition, view.TotalPosition, view.SetSizeText, view.SizeText);
}

} // namespace tv
