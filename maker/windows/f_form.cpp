// Top-level windows made in code: their creation, their controls' places and fonts at each DPI,
// and the messages every form handles alike.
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

// Clearing the user data makes FormWindowProc hand whatever DestroyWindow sends to DefWindowProcW,
// since the derived part of the object is already gone and its overrides can no longer run. If the
// window was destroyed earlier, WM_NCDESTROY has nulled the handle and nothing is left to do here.
tform::~tform() {
    if (handle) {
        // Detach first: the messages of the destruction must not reach a half-destroyed form.
        SetWindowLongPtrW(handle, GWLP_USERDATA, 0);
        HWND window = handle;
        handle = nullptr;
        DestroyWindow(window);
    }
}

// Accepts the form's window or a control at any depth in it, because GA_ROOT climbs to the
// top-level window. The user data found there is taken as a tform pointer, so a top-level window
// on this thread must keep either that or zero in the slot.
tform* tform::OfWindow(HWND window) {
    if (!window) return nullptr;
    HWND top = GetAncestor(window, GA_ROOT);
    if (!top) return nullptr;
    return reinterpret_cast<tform*>(GetWindowLongPtrW(top, GWLP_USERDATA));
}

LRESULT CALLBACK FormWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // CreateForm passes the form as the creation parameter. Binding it here, before
    // CreateWindowExW has returned, lets the creation messages that follow reach HandleMessage
    // with a valid handle. Messages that come even earlier find no form and get the default
    // handling.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* form = static_cast<tform*>(create->lpCreateParams);
        form->handle = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<tform*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!form) return DefWindowProcW(window, message, wParam, lParam);
    // This is the last message a window receives. Nulling the handle tells the rest of the code
    // that the window is gone: ShowModal leaves its loop, PreviewFormMessage stops using the form
    // and the destructor skips DestroyWindow.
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
    // grownWidth is already in pixels of the current DPI, so it is compared after scaling and not
    // scaled itself. With a scaled width of 450 and a grownWidth of 468, the client area becomes
    // 468 wide.
    if (grownWidth > frame.right) frame.right = grownWidth;
    if (!adjust || !adjust(&frame, style, FALSE, exStyle, dpi))
        AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    // The adjusted rectangle extends to negative coordinates on the left and top, so the size is
    // the difference of the edges: from -8 to 408 gives 416.
    return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

bool tform::CreateForm(const wchar_t* className, const std::wstring& caption, int width, int height,
                       DWORD windowStyle, DWORD windowExStyle, HWND owner, HWND centreOver,
                       const FontSpec* font) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW known;
    known.cbSize = sizeof known;
    // A class name is registered once per process. Later forms using the same name share the
    // class, which is possible because FormWindowProc finds each form through its own window.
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
    // Only the pointer is kept, here and in each Placed entry, so the font description must
    // outlive the form.
    formFont = font ? font : &DialogFontSpec();
    // Laid out at the DPI of the window it is centred over (the system's for the main window);
    // a window that comes up on a display of another DPI is laid out again below.
    dpi = windpi::WindowDpi(centreOver);
    SIZE outer = FrameSize(width, height);
    RECT area;
    // The empty branch keeps the rectangle that GetWindowRect has just filled in. With no window
    // to centre over, or if the call fails, the primary screen is used instead.
    if (centreOver && GetWindowRect(centreOver, &area)) {
    } else {
        area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }
    // For an area from 100 to 900 and a window 400 wide, left is 100 + (800 - 400) / 2 = 300. A
    // window larger than its area gives a negative offset, which may fall below zero and is then
    // raised to 0.
    int left = area.left + (area.right - area.left - outer.cx) / 2;
    int top = area.top + (area.bottom - area.top - outer.cy) / 2;
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    CreateWindowExW(exStyle, className, caption.c_str(), style, left, top, outer.cx, outer.cy,
                    owner, nullptr, instance, this);
    // The handle was set by FormWindowProc during the call, so it is tested instead of the return
    // value. If creation fails after WM_NCCREATE, WM_NCDESTROY has nulled it again.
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

// Needs the window from CreateForm. A control that could not be created is returned as null and
// not recorded, so the layout loops meet only controls that were really made. Entries are never
// removed, so a control is expected to live as long as its form.
HWND tform::AddControl(int id, const wchar_t* windowClass, const wchar_t* text, DWORD controlStyle,
                       int left, int top, int width, int height, const FontSpec* font,
                       DWORD controlExStyle, ControlFit fit) {
    HWND control = CreateWindowExW(
        controlExStyle, windowClass, text, WS_CHILD | WS_VISIBLE | controlStyle, Scaled(left),
        Scaled(top), Scaled(width), Scaled(height), handle,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    if (!control) return control;
    // The unscaled numbers are stored so that each layout starts from the 96-DPI description and
    // rounding does not build up over several DPI changes.
    placed.push_back(Placed{control, left, top, width, height, font ? font : formFont, fit});
    PlaceControl(placed.size() - 1);
    return control;
}

// The size is given as 0 by 0 because FitText makes PlaceControl measure the text. SS_NOPREFIX
// shows an ampersand as it is instead of underlining the next character.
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
    SetWindowPos(handle, nullptr, left, now.top, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    int width = grownWidth > Scaled(clientWidth) ? grownWidth : Scaled(clientWidth);
    for (HWND control : centred) {
        RECT r = ControlRect(control);
        SetWindowPos(control, nullptr, (width - (r.right - r.left)) / 2, r.top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

// The text is measured as a single line. An empty label gets width 0 but keeps the height of one
// line.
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
    // Returning false lets DefWindowProcW finish the deactivation. Focus that lies outside this
    // form is not recorded, so the previous activeControl stays.
    if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && IsChild(handle, focus)) activeControl = focus;
        return false;
    }
    // A nonzero high word means the window is minimized, when no control should take the focus. In
    // the handled case the default processing is skipped, because it would put the focus on the
    // window itself.
    if (!activeControl || !IsWindowEnabled(activeControl) || HIWORD(wParam)) return false;
    SetFocus(activeControl);
    return true;
}

// Blue text on the button face; the brush of the label's background.
LRESULT tform::LinkColours(HDC dc) {
    SetTextColor(dc, RGB(0, 0, 255));
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    // System colour brushes belong to the system, so nobody has to delete this one.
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
    if (draw.dwDrawStage != CDDS_POSTPAINT || !(draw.uItemState & CDIS_FOCUS))
        return CDRF_DODEFAULT;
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

// A modal form is not destroyed here: the nonzero result ends the loop in ShowModal, which hides
// the window. Its controls can therefore still be read until the form object is destroyed.
void tform::FormClose() {
    if (isMainForm)
        DestroyWindow(handle);
    else
        modalResult = ResultCancel;
}

// FormShow comes first so that a form can fill its controls and choose activeControl before
// anything is visible. The focus is set last, once the window is shown.
void tform::Show() {
    FormShow();
    ShowWindow(handle, SW_SHOW);
    UpdateWindow(handle);
    if (activeControl && IsWindowEnabled(activeControl)) SetFocus(activeControl);
}

bool IsChecked(HWND button) {
    // A check box in the indeterminate state counts as not checked.
    return SendMessageA(button, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void SetChecked(HWND button, bool checked) {
    // BM_SETCHECK sends no BN_CLICKED, so setting a state from code does not run the form's
    // Command.
    SendMessageA(button, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void ClickButton(HWND button) {
    // Only the notification is sent, and it is handled before this returns. The button does not
    // change its check state, unlike with the BM_CLICK that MoveInGroup uses for radio buttons.
    SendMessageA(GetParent(button), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
}

} // namespace tv
