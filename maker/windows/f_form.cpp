// Top-level windows made in code, their modal loop and the dialog keyboard rules.
#include "f_form.h"

#include <vector>

namespace tv {

tform::~tform() {
    if (handle) {
        // Detach first: the messages of the destruction must not reach a half-destroyed form.
        SetWindowLongPtrA(handle, GWLP_USERDATA, 0);
        HWND window = handle;
        handle = nullptr;
        DestroyWindow(window);
    }
}

tform* tform::OfWindow(HWND window) {
    if (!window) return nullptr;
    HWND top = GetAncestor(window, GA_ROOT);
    if (!top) return nullptr;
    return reinterpret_cast<tform*>(GetWindowLongPtrA(top, GWLP_USERDATA));
}

LRESULT CALLBACK FormWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        auto* form = static_cast<tform*>(create->lpCreateParams);
        form->handle = window;
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<tform*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (!form) return DefWindowProcA(window, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrA(window, GWLP_USERDATA, 0);
        form->handle = nullptr;
        return DefWindowProcA(window, message, wParam, lParam);
    }
    return form->HandleMessage(message, wParam, lParam);
}

bool tform::CreateForm(const char* className, const char* caption, int clientWidth,
                       int clientHeight, DWORD style, DWORD exStyle, HWND owner, HWND centreOver,
                       HFONT font) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSEXA known;
    known.cbSize = sizeof known;
    if (!GetClassInfoExA(instance, className, &known)) {
        WNDCLASSEXA wc = {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = FormWindowProc;
        wc.hInstance = instance;
        wc.hIcon = LoadIconA(instance, "MAINICON");
        wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = className;
        if (!RegisterClassExA(&wc)) return false;
    }
    RECT frame = {0, 0, clientWidth, clientHeight};
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    int width = frame.right - frame.left, height = frame.bottom - frame.top;
    RECT area;
    if (centreOver && GetWindowRect(centreOver, &area)) {
    } else {
        area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }
    int left = area.left + (area.right - area.left - width) / 2;
    int top = area.top + (area.bottom - area.top - height) / 2;
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    formFont = font ? font : DialogFont();
    CreateWindowExA(exStyle, className, caption, style, left, top, width, height, owner, nullptr,
                    instance, this);
    return handle != nullptr;
}

HWND tform::AddControl(int id, const char* windowClass, const char* text, DWORD style, int left,
                       int top, int width, int height, HFONT font, DWORD exStyle) {
    HWND control = CreateWindowExA(
        exStyle, windowClass, text, WS_CHILD | WS_VISIBLE | style, left, top, width, height, handle,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleA(nullptr), nullptr);
    if (control)
        SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font ? font : formFont), FALSE);
    return control;
}

HWND tform::AddLabel(int id, const char* text, int left, int top, HFONT font, DWORD extraStyle) {
    HWND label = AddControl(id, "STATIC", text, SS_LEFTNOWORDWRAP | SS_NOPREFIX | extraStyle, left,
                            top, 0, 0, font);
    SizeLabelToText(label);
    return label;
}

void tform::SizeLabelToText(HWND label) {
    if (!label) return;
    std::string text = WindowText(label);
    HDC dc = GetDC(label);
    HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(label, WM_GETFONT, 0, 0)));
    SIZE extent = {0, 0};
    TEXTMETRICA metrics;
    GetTextMetricsA(dc, &metrics);
    if (!text.empty())
        GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    SetWindowPos(label, nullptr, 0, 0, extent.cx, metrics.tmHeight,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::string tform::Caption() const {
    return WindowText(handle);
}

// Leaving, the window notes its focused control; coming back, it gives that control the focus
// (true: the activation is handled).
bool tform::Activate(WPARAM wParam) {
    if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && IsChild(handle, focus)) activeControl = focus;
        return false;
    }
    if (!activeControl || !IsWindowEnabled(activeControl) || HIWORD(wParam)) return false;
    SetFocus(activeControl);
    return true;
}

// Blue text on the button face; the brush of the label's background.
LRESULT tform::LinkColours(HDC dc) {
    SetTextColor(dc, RGB(0, 0, 255));
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
}

LRESULT tform::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_ACTIVATE:
        if (Activate(wParam)) return 0;
        break;
    case WM_SETFOCUS:
        if (activeControl && IsWindowEnabled(activeControl)) SetFocus(activeControl);
        return 0;
    case WM_COMMAND:
        Command(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
        return 0;
    case WM_CTLCOLORSTATIC:
        if (IsLink(reinterpret_cast<HWND>(lParam)))
            return LinkColours(reinterpret_cast<HDC>(wParam));
        break;
    case WM_SETCURSOR:
        if (IsLink(reinterpret_cast<HWND>(wParam))) {
            SetCursor(LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_HAND)));
            return TRUE;
        }
        break;
    case DM_GETDEFID: {
        HWND button = DefaultButton();
        return button ? MAKELRESULT(GetDlgCtrlID(button), DC_HASDEFID) : 0;
    }
    case WM_NEXTDLGCTL:
        NextControl(wParam, lParam);
        return 0;
    case WM_CLOSE:
        FormClose();
        return 0;
    case WM_DESTROY:
        if (isMainForm) PostQuitMessage(0);
        break;
    }
    return DefWindowProcA(handle, message, wParam, lParam);
}

void tform::FormClose() {
    if (isMainForm)
        DestroyWindow(handle);
    else
        modalResult = ResultCancel;
}

void tform::Show() {
    FormShow();
    ShowWindow(handle, SW_SHOW);
    UpdateWindow(handle);
    if (activeControl && IsWindowEnabled(activeControl)) SetFocus(activeControl);
}

BOOL CALLBACK DisabledWindows::DisableOne(HWND window, LPARAM data) {
    auto* disabled = reinterpret_cast<DisabledWindows*>(data);
    if (window != disabled->except && IsWindowVisible(window) && IsWindowEnabled(window)) {
        EnableWindow(window, FALSE);
        disabled->windows.push_back(window);
    }
    return TRUE;
}

DisabledWindows::DisabledWindows(HWND except) : except(except) {
    EnumThreadWindows(GetCurrentThreadId(), DisableOne, reinterpret_cast<LPARAM>(this));
}

void DisabledWindows::Restore() {
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if (IsWindow(*it)) EnableWindow(*it, TRUE);
    windows.clear();
}

int tform::ShowModal() {
    DisabledWindows others(handle);
    modalResult = 0;
    Show();
    bool quit = false;
    WPARAM quitCode = 0;
    MSG message;
    while (modalResult == 0 && handle) {
        BOOL got = GetMessageA(&message, nullptr, 0, 0);
        if (got == 0) {
            quit = true;
            quitCode = message.wParam;
            break;
        }
        if (got == -1) break;
        DispatchFormMessage(message);
    }
    // Enable the others before hiding, so that the activation goes back to the window below.
    others.Restore();
    if (handle) ShowWindow(handle, SW_HIDE);
    if (quit) PostQuitMessage(static_cast<int>(quitCode));
    if (modalResult == 0) modalResult = ResultCancel;
    return modalResult;
}

bool tform::HandleEnter(const MSG& message) {
    if (!AcceptsEnter(message)) return true;
    HWND focus = GetFocus();
    if (focus && IsChild(handle, focus)) {
        LRESULT code =
            SendMessageA(focus, WM_GETDLGCODE, VK_RETURN, reinterpret_cast<LPARAM>(&message));
        if (code & DLGC_WANTALLKEYS) return false; // a memo keeps its Enter
        if (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) {
            if (IsWindowEnabled(focus)) ClickButton(focus);
            return true;
        }
    }
    HWND button = DefaultButton();
    if (!button) return false;
    if (IsWindowEnabled(button) && IsWindowVisible(button)) ClickButton(button);
    return true;
}

// WM_NEXTDLGCTL, which edit controls and the dialog keyboard code send to move the focus: to the
// control in wParam when lParam says so, else to the next (wParam 0) or the previous tab stop. An
// edit reached this way has its text selected, as Tab leaves it.
void tform::NextControl(WPARAM wParam, LPARAM lParam) {
    HWND target;
    if (LOWORD(lParam)) {
        target = reinterpret_cast<HWND>(wParam);
    } else {
        HWND focus = GetFocus();
        target = GetNextDlgTabItem(handle, IsChild(handle, focus) ? focus : nullptr, wParam != 0);
    }
    if (!target || !IsChild(handle, target)) return;
    if (SendMessageA(target, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)
        SendMessageA(target, EM_SETSEL, 0, -1);
    SetFocus(target);
}

// An arrow key moves the focus within the focused control's group, as in a dialog, but only to
// controls that take the focus: labels and group boxes are passed over (a label given the focus
// shows none). From a radio button it moves to the next or previous radio button of its group,
// past any other control the group holds (a check box that belongs to one of the choices). A
// radio button reached is checked with a click, so that the window's rule for the group runs.
// Controls that want the arrows themselves (edits, lists) keep them.
bool tform::MoveInGroup(HWND control, UINT key) {
    if (key != VK_UP && key != VK_DOWN && key != VK_LEFT && key != VK_RIGHT) return false;
    if (!control || GetParent(control) != handle) return false;
    LRESULT code = SendMessageA(control, WM_GETDLGCODE, key, 0);
    if (code & DLGC_WANTARROWS) return false;
    bool fromRadio = (code & DLGC_RADIOBUTTON) != 0;
    bool previous = key == VK_UP || key == VK_LEFT;
    HWND next = control;
    for (int step = 0; step < 64; ++step) {
        next = GetNextDlgGroupItem(handle, next, previous);
        if (!next || next == control) return true;
        LRESULT nextCode = SendMessageA(next, WM_GETDLGCODE, key, 0);
        bool radio = (nextCode & DLGC_RADIOBUTTON) != 0;
        if (fromRadio ? !radio : (nextCode & DLGC_STATIC) != 0) continue;
        SetFocus(next);
        if (radio && !IsChecked(next)) SendMessageA(next, BM_CLICK, 0, 0);
        return true;
    }
    return true;
}

bool PreviewFormMessage(MSG& message) {
    tform* form = tform::OfWindow(message.hwnd);
    if (!form || !form->handle) return false;
    if (message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN) {
        UINT key = static_cast<UINT>(message.wParam);
        if (form->FormKeyDown(key)) return true;
        if (!form->handle) return true;
        if (message.hwnd != form->handle && form->ControlKeyDown(message.hwnd, key)) return true;
        if (message.message == WM_KEYDOWN && key == VK_RETURN && form->HandleEnter(message))
            return true;
        if (message.message == WM_KEYDOWN && form->MoveInGroup(message.hwnd, key)) return true;
    }
    return IsDialogMessageA(form->handle, &message) != 0;
}

void DispatchFormMessage(MSG& message) {
    if (PreviewFormMessage(message)) return;
    TranslateMessage(&message);
    DispatchMessageA(&message);
}

void ProcessMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        DispatchFormMessage(message);
    }
}

HFONT MakeFont(const char* face, int pixelHeight, bool bold, bool underline, BYTE charset,
               BYTE pitchAndFamily) {
    return CreateFontA(-pixelHeight, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, underline, FALSE,
                       charset, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       pitchAndFamily, face);
}

HFONT DialogFont() {
    static HFONT font = nullptr;
    if (!font) {
        NONCLIENTMETRICSA metrics = {};
        metrics.cbSize = sizeof metrics;
        if (SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
            font = CreateFontIndirectA(&metrics.lfMessageFont);
        if (!font) font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    }
    return font;
}

namespace {
BOOL CALLBACK NoteBoldStyle(const LOGFONTA* font, const TEXTMETRICA*, DWORD type, LPARAM found) {
    if ((type & RASTER_FONTTYPE) || font->lfWeight >= FW_BOLD)
        *reinterpret_cast<bool*>(found) = true;
    return TRUE;
}

bool DrawsBold(HDC dc, const char* face) {
    LOGFONTA font = {};
    font.lfCharSet = DEFAULT_CHARSET;
    lstrcpynA(font.lfFaceName, face, LF_FACESIZE);
    bool found = false;
    EnumFontFamiliesExA(dc, &font, reinterpret_cast<FONTENUMPROCA>(NoteBoldStyle),
                        reinterpret_cast<LPARAM>(&found), 0);
    return found;
}
} // namespace

std::string BoldCapableFace(const char* wanted) {
    const char* const common[] = {"Tahoma", "Arial", "DejaVu Sans", "Liberation Sans"};
    HDC dc = GetDC(nullptr);
    std::string face = wanted;
    if (!DrawsBold(dc, wanted))
        for (const char* other : common)
            if (DrawsBold(dc, other)) {
                face = other;
                break;
            }
    ReleaseDC(nullptr, dc);
    return face;
}

std::string WindowText(HWND window) {
    if (!window) return std::string();
    int length = GetWindowTextLengthA(window);
    if (length <= 0) return std::string();
    std::string text(static_cast<size_t>(length) + 1, '\0');
    int got = GetWindowTextA(window, &text[0], length + 1);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return text;
}

bool IsChecked(HWND button) {
    return SendMessageA(button, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void SetChecked(HWND button, bool checked) {
    SendMessageA(button, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void ClickButton(HWND button) {
    SendMessageA(GetParent(button), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
}

} // namespace tv
