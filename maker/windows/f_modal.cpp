// The modal loop: a form shown modally, and the other windows disabled while it or a box is up.
#include "f_form.h"

namespace tv {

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

} // namespace tv
