// The dialog keyboard rules of the forms: key preview, Enter, Tab and the arrows.
#include "f_form.h"

namespace tv {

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

} // namespace tv
