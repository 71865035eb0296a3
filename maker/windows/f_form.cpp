// Top-level windows made in code, their modal loop and the dialog keyboard rules.
#include "f_form.h"

#include <vector>

#include "windpi.h"

namespace tv {

namespace {
// The room (at 96 DPI) between a check box's text and its focus rectangle on every side: glyphs
// that fill their whole line, as the Chinese faces' do, would otherwise touch the dotted line.
const int FocusRoom = 2;
// The side of the box of a check box or radio button at 96 DPI, less one pixel, as the control
// draws it.
const int CheckBoxSize = 12;

int LineHeight(HWND control, HFONT font) {
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW metrics = {};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return metrics.tmHeight;
}
} // namespace

tform::~tform() {
    if (handle) {
        // Detach first: the messages of the destruction must not reach a half-destroyed form.
        SetWindowLongPtrW(handle, GWLP_USERDATA, 0);
        HWND window = handle;
        handle = nullptr;
        DestroyWindow(window);
    }
}

tform* tform::OfWindow(HWND window) {
    if (!window) return nullptr;
    HWND top = GetAncestor(window, GA_ROOT);
    if (!top) return nullptr;
    return reinterpret_cast<tform*>(GetWindowLongPtrW(top, GWLP_USERDATA));
}

LRESULT CALLBACK FormWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* form = static_cast<tform*>(create->lpCreateParams);
        form->handle = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<tform*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!form) return DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        form->handle = nullptr;
        return DefWindowProcW(window, message, wParam, lParam);
    }
    return form->HandleMessage(message, wParam, lParam);
}

int tform::Scaled(int value) const {
    return windpi::Scale(value, dpi);
}

// The outer size of a window whose client area has the given size at the window's DPI. Windows 10
// 1607 and later give the frame of any DPI; before, the frame is the system's.
SIZE tform::FrameSize(int width, int height) const {
    typedef BOOL(WINAPI * AdjustForDpi)(RECT*, DWORD, BOOL, DWORD, UINT);
    static AdjustForDpi adjust = reinterpret_cast<AdjustForDpi>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("user32.dll"), "AdjustWindowRectExForDpi")));
    RECT frame = {0, 0, Scaled(width), Scaled(height)};
    if (grownWidth > frame.right) frame.right = grownWidth;
    if (!adjust || !adjust(&frame, style, FALSE, exStyle, dpi))
        AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

bool tform::CreateForm(const wchar_t* className, const std::wstring& caption, int width, int height,
                       DWORD windowStyle, DWORD windowExStyle, HWND owner, HWND centreOver,
                       const FontSpec* font) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW known;
    known.cbSize = sizeof known;
    if (!GetClassInfoExW(instance, className, &known)) {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = FormWindowProc;
        wc.hInstance = instance;
        wc.hIcon = LoadIconW(instance, L"MAINICON");
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = className;
        if (!RegisterClassExW(&wc)) return false;
    }
    clientWidth = width;
    clientHeight = height;
    style = windowStyle;
    exStyle = windowExStyle;
    formFont = font ? font : &DialogFontSpec();
    // Laid out at the DPI of the window it is centred over (the system's for the main window);
    // a window that comes up on a display of another DPI is laid out again below.
    dpi = windpi::WindowDpi(centreOver);
    SIZE outer = FrameSize(width, height);
    RECT area;
    if (centreOver && GetWindowRect(centreOver, &area)) {
    } else {
        area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }
    int left = area.left + (area.right - area.left - outer.cx) / 2;
    int top = area.top + (area.bottom - area.top - outer.cy) / 2;
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    CreateWindowExW(exStyle, className, caption.c_str(), style, left, top, outer.cx, outer.cy,
                    owner, nullptr, instance, this);
    if (!handle) return false;
    UINT own = windpi::WindowDpi(handle);
    if (own != dpi) {
        dpi = own;
        outer = FrameSize(width, height);
        SetWindowPos(handle, nullptr, 0, 0, outer.cx, outer.cy,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return true;
}

HWND tform::AddControl(int id, const wchar_t* windowClass, const wchar_t* text, DWORD controlStyle,
                       int left, int top, int width, int height, const FontSpec* font,
                       DWORD controlExStyle, ControlFit fit) {
    HWND control = CreateWindowExW(
        controlExStyle, windowClass, text, WS_CHILD | WS_VISIBLE | controlStyle, Scaled(left),
        Scaled(top), Scaled(width), Scaled(height), handle,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    if (!control) return control;
    placed.push_back(Placed{control, left, top, width, height, font ? font : formFont, fit});
    PlaceControl(placed.size() - 1);
    return control;
}

HWND tform::AddLabel(int id, const wchar_t* text, int left, int top, const FontSpec* font,
                     DWORD extraStyle) {
    return AddControl(id, L"STATIC", text, SS_LEFTNOWORDWRAP | SS_NOPREFIX | extraStyle, left, top,
                      0, 0, font, 0, FitText);
}

// One control at the window's DPI: its font, place and size.
void tform::PlaceControl(size_t index) {
    const Placed& p = placed[index];
    HFONT font = FontAt(*p.font, dpi);
    SendMessageW(p.control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    int height = Scaled(p.height), top = Scaled(p.top);
    if (p.fit == FitLineHeight) height = LineHeight(p.control, font);
    if (p.fit == FitCheck) {
        int need = LineHeight(p.control, font) + 2 * Scaled(FocusRoom);
        if (need > height) {
            top -= (need - height) / 2;
            height = need;
        }
    }
    SetWindowPos(p.control, nullptr, Scaled(p.left), top, Scaled(p.width), height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    if (p.fit == FitText) SizeLabelToText(p.control);
}

// WM_DPICHANGED: every control again from its description, the client area at the new DPI, the
// window where the system suggests.
void tform::ApplyDpi(UINT newDpi, const RECT* suggested) {
    dpi = newDpi ? newDpi : windpi::BaseDpi;
    for (size_t i = 0; i < placed.size(); ++i)
        PlaceControl(i);
    DpiChanged();
    if (growToControls) {
        Grow(suggested);
    } else {
        SIZE outer = FrameSize(clientWidth, clientHeight);
        // Without a suggestion the window keeps its place.
        UINT keep = suggested ? 0 : SWP_NOMOVE;
        SetWindowPos(handle, nullptr, suggested ? suggested->left : 0,
                     suggested ? suggested->top : 0, outer.cx, outer.cy,
                     SWP_NOZORDER | SWP_NOACTIVATE | keep);
    }
    InvalidateRect(handle, nullptr, TRUE);
}

RECT tform::ControlRect(HWND control) const {
    RECT r = {0, 0, 0, 0};
    GetWindowRect(control, &r);
    MapWindowPoints(HWND_DESKTOP, handle, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// The right edge of the rightmost control that is not kept centred, in client pixels.
int tform::ControlsRight() const {
    int right = 0;
    for (const Placed& p : placed) {
        bool middle = false;
        for (HWND c : centred)
            middle = middle || c == p.control;
        RECT r = ControlRect(p.control);
        if (!middle && r.right > right) right = r.right;
    }
    return right;
}

void tform::GrowToControls(int margin, const std::vector<HWND>& centredControls) {
    growToControls = true;
    growMargin = margin;
    centred = centredControls;
    Grow(nullptr);
}

// The client width the controls need at this DPI, the window resized about its middle (of the
// suggested rectangle when there is one) and the centred controls in the middle of it.
void tform::Grow(const RECT* suggested) {
    grownWidth = 0;
    int need = ControlsRight() + Scaled(growMargin);
    if (need > Scaled(clientWidth)) grownWidth = need;
    RECT now;
    if (suggested)
        now = *suggested;
    else
        GetWindowRect(handle, &now);
    SIZE outer = FrameSize(clientWidth, clientHeight);
    int left = now.left + (now.right - now.left - outer.cx) / 2;
    if (left < 0) left = 0;
    SetWindowPos(handle, nullptr, left, now.top, outer.cx, outer.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    int width = grownWidth > Scaled(clientWidth) ? grownWidth : Scaled(clientWidth);
    for (HWND control : centred) {
        RECT r = ControlRect(control);
        SetWindowPos(control, nullptr, (width - (r.right - r.left)) / 2, r.top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void tform::SizeLabelToText(HWND label) {
    if (!label) return;
    std::wstring text = WideText(label);
    HDC dc = GetDC(label);
    HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(label, WM_GETFONT, 0, 0)));
    SIZE extent = {0, 0};
    TEXTMETRICW metrics;
    GetTextMetricsW(dc, &metrics);
    if (!text.empty())
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    SetWindowPos(label, nullptr, 0, 0, extent.cx, metrics.tmHeight,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::wstring tform::Caption() const {
    return WideText(handle);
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
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header->code == NM_CUSTOMDRAW && FitsAs(header->hwndFrom, FitCheck))
            return CustomDraw(*reinterpret_cast<const NMCUSTOMDRAW*>(lParam));
        break;
    }
    case WM_CTLCOLORSTATIC:
        if (IsLink(reinterpret_cast<HWND>(lParam)))
            return LinkColours(reinterpret_cast<HDC>(wParam));
        break;
    case WM_SETCURSOR:
        if (IsLink(reinterpret_cast<HWND>(wParam))) {
            SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_HAND)));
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
    case windpi::DpiChangedMessage:
        ApplyDpi(HIWORD(wParam), reinterpret_cast<const RECT*>(lParam));
        return 0;
    case WM_DESTROY:
        if (isMainForm) PostQuitMessage(0);
        break;
    }
    return DefWindowProcW(handle, message, wParam, lParam);
}

bool tform::FitsAs(HWND control, ControlFit fit) const {
    for (const Placed& p : placed)
        if (p.control == control) return p.fit == fit;
    return false;
}

// A check box or radio button draws its focus rectangle with room around its text: the control
// draws everything but the focus (CDRF_SKIPPOSTPAINT), which is drawn here after it. The text
// stands where the control puts it: right of the box (13 pixels at 96 DPI) and half a digit's
// width, centred in the height.
LRESULT tform::CustomDraw(const NMCUSTOMDRAW& draw) const {
    if (draw.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYPOSTPAINT | CDRF_SKIPPOSTPAINT;
    if (draw.dwDrawStage != CDDS_POSTPAINT || !(draw.uItemState & CDIS_FOCUS)) return CDRF_DODEFAULT;
    HWND control = draw.hdr.hwndFrom;
    if (SendMessageW(control, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS) return CDRF_DODEFAULT;
    std::wstring text = WideText(control);
    if (text.empty()) return CDRF_DODEFAULT;
    SIZE extent = {0, 0};
    GetTextExtentPoint32W(draw.hdc, text.c_str(), static_cast<int>(text.size()), &extent);
    INT digit = 0;
    GetCharWidth32W(draw.hdc, L'0', L'0', &digit);
    RECT client;
    GetClientRect(control, &client);
    RECT focus;
    focus.left = Scaled(CheckBoxSize) + 1 + digit / 2;
    focus.right = focus.left + extent.cx;
    focus.top = (client.bottom - extent.cy) / 2;
    focus.bottom = focus.top + extent.cy;
    InflateRect(&focus, Scaled(FocusRoom), Scaled(FocusRoom));
    IntersectRect(&focus, &focus, &client);
    DrawFocusRect(draw.hdc, &focus);
    return CDRF_DODEFAULT;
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
        BOOL got = GetMessageW(&message, nullptr, 0, 0);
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
            SendMessageW(focus, WM_GETDLGCODE, VK_RETURN, reinterpret_cast<LPARAM>(&message));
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
    return IsDialogMessageW(form->handle, &message) != 0;
}

void DispatchFormMessage(MSG& message) {
    if (PreviewFormMessage(message)) return;
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

void ProcessMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        DispatchFormMessage(message);
    }
}

FontSpec MakeFontSpec(const wchar_t* face, int pixelHeight, bool bold, bool underline, BYTE charset,
                      BYTE pitchAndFamily) {
    return FontSpec{face, pixelHeight, bold, underline, charset, pitchAndFamily};
}

HFONT FontAt(const FontSpec& spec, UINT dpi) {
    struct Made {
        const FontSpec* spec;
        UINT dpi;
        HFONT font;
    };
    static std::vector<Made> made;
    for (const Made& m : made)
        if (m.spec == &spec && m.dpi == dpi) return m.font;
    HFONT font =
        CreateFontW(-windpi::Scale(spec.pixelHeight, dpi), 0, 0, 0, spec.bold ? FW_BOLD : FW_NORMAL,
                    FALSE, spec.underline, FALSE, spec.charset, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, spec.pitchAndFamily, spec.face);
    if (!font) font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    made.push_back(Made{&spec, dpi, font});
    return font;
}

// The message font comes at the system's DPI: described at 96 DPI, it is made at each window's.
const FontSpec& DialogFontSpec() {
    static wchar_t face[LF_FACESIZE] = L"MS Shell Dlg";
    static FontSpec spec = MakeFontSpec(face, 11);
    static bool read = false;
    if (!read) {
        read = true;
        NONCLIENTMETRICSW metrics = {};
        metrics.cbSize = sizeof metrics;
        if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
            const LOGFONTW& font = metrics.lfMessageFont;
            lstrcpynW(face, font.lfFaceName, LF_FACESIZE);
            int height = font.lfHeight < 0 ? -font.lfHeight : font.lfHeight;
            if (height > 0)
                spec.pixelHeight = MulDiv(height, windpi::BaseDpi, windpi::WindowDpi(nullptr));
            spec.bold = font.lfWeight >= FW_BOLD;
            spec.charset = font.lfCharSet;
        }
    }
    return spec;
}

namespace {
BOOL CALLBACK NoteBoldStyle(const LOGFONTW* font, const TEXTMETRICW*, DWORD type, LPARAM found) {
    if ((type & RASTER_FONTTYPE) || font->lfWeight >= FW_BOLD)
        *reinterpret_cast<bool*>(found) = true;
    return TRUE;
}

bool DrawsBold(HDC dc, const wchar_t* face) {
    LOGFONTW font = {};
    font.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(font.lfFaceName, face, LF_FACESIZE);
    bool found = false;
    EnumFontFamiliesExW(dc, &font, reinterpret_cast<FONTENUMPROCW>(NoteBoldStyle),
                        reinterpret_cast<LPARAM>(&found), 0);
    return found;
}
} // namespace

std::wstring BoldCapableFace(const wchar_t* wanted) {
    const wchar_t* const common[] = {L"Tahoma", L"Arial", L"DejaVu Sans", L"Liberation Sans"};
    HDC dc = GetDC(nullptr);
    std::wstring face = wanted;
    if (!DrawsBold(dc, wanted))
        for (const wchar_t* other : common)
            if (DrawsBold(dc, other)) {
                face = other;
                break;
            }
    ReleaseDC(nullptr, dc);
    return face;
}

namespace {
// Every face installed with the character set, vertical ones ("@...") left out.
BOOL CALLBACK NoteFace(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM faces) {
    auto* list = reinterpret_cast<std::vector<std::wstring>*>(faces);
    std::wstring face = font->lfFaceName;
    if (!face.empty() && face[0] != L'@') list->push_back(face);
    return TRUE;
}

std::vector<std::wstring> FacesOf(HDC dc, const wchar_t* face, BYTE charset) {
    LOGFONTW font = {};
    font.lfCharSet = charset;
    lstrcpynW(font.lfFaceName, face, LF_FACESIZE);
    std::vector<std::wstring> faces;
    EnumFontFamiliesExW(dc, &font, reinterpret_cast<FONTENUMPROCW>(NoteFace),
                        reinterpret_cast<LPARAM>(&faces), 0);
    return faces;
}

// Whether the face draws the characters of a column layout at one width.
bool SetsColumns(HDC dc, const std::wstring& face, BYTE charset) {
    HFONT font = CreateFontW(-13, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, charset,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             FIXED_PITCH | FF_MODERN, face.c_str());
    if (!font) return false;
    HGDIOBJ old = SelectObject(dc, font);
    const wchar_t sample[] = L" -.0Mi";
    INT first = 0;
    bool even = GetCharWidth32W(dc, sample[0], sample[0], &first) != 0;
    for (const wchar_t* c = sample + 1; even && *c; ++c) {
        INT width = 0;
        even = GetCharWidth32W(dc, *c, *c, &width) && width == first;
    }
    SelectObject(dc, old);
    DeleteObject(font);
    return even;
}
} // namespace

std::wstring FixedPitchFace(const wchar_t* wanted, BYTE charset) {
    HDC dc = GetDC(nullptr);
    std::vector<std::wstring> candidates;
    if (!FacesOf(dc, wanted, charset).empty()) candidates.push_back(wanted);
    for (const std::wstring& face : FacesOf(dc, L"", charset))
        candidates.push_back(face);
    std::wstring pick = wanted;
    for (const std::wstring& face : candidates)
        if (SetsColumns(dc, face, charset)) {
            pick = face;
            break;
        }
    ReleaseDC(nullptr, dc);
    return pick;
}

std::wstring WideFrom(const std::string& text, UINT codePage) {
    if (text.empty()) return std::wstring();
    int n =
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0 && codePage != CP_ACP) return WideFrom(text, CP_ACP);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

std::string AnsiFrom(const std::wstring& text) {
    if (text.empty()) return std::string();
    int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], n,
                            nullptr, nullptr);
    return out;
}

std::wstring WideText(HWND window) {
    if (!window) return std::wstring();
    int length = GetWindowTextLengthW(window);
    if (length <= 0) return std::wstring();
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    int got = GetWindowTextW(window, &text[0], length + 1);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return text;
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
