// The four message boxes. Around each box the application's topmost windows are made ordinary, so
// none of them can hide the box, and its other windows are disabled, so the box is modal to the
// whole application and not only to its owner; both are undone once the user has answered.
#include "tvdialogs.h"

#include <windows.h>

#include <vector>

namespace tv {

const char* const DialogTexts[DialogTextCount] = {
    "\xB4\xED\xCE\xF3", // "错误" (error)
    "\xD0\xC5\xCF\xA2", // "信息" (information)
    "\xBE\xAF\xB8\xE6", // "警告" (warning)
    "\xC8\xB7\xC8\xCF", // "确认" (confirmation)
    "About...",
    "Version",
    "Freeware",
    "Copyright (C) Quennix",
    "Web",
    "E-mail",
    "OK",
};

std::string ProductPageName;
std::string ApplicationTitle;

namespace {

// The visible top-level windows of this thread (the application's only thread).
BOOL CALLBACK CollectWindow(HWND window, LPARAM list) {
    if (IsWindowVisible(window)) reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
}

std::vector<HWND> ApplicationWindows() {
    std::vector<HWND> windows;
    EnumThreadWindows(GetCurrentThreadId(), CollectWindow, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

bool IsTopMost(HWND window) {
    return (GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}

void SetTopMost(HWND window, HWND where) {
    SetWindowPos(window, where, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

int RunBox(const std::string& text, const char* caption, unsigned style) {
    // Make the topmost windows ordinary.
    std::vector<HWND> topMost;
    for (HWND window : ApplicationWindows())
        if (IsTopMost(window)) {
            topMost.push_back(window);
            SetTopMost(window, HWND_NOTOPMOST);
        }

    // The box belongs to the active window; every other window of the application is disabled
    // while it is up (the system disables the owner itself).
    HWND active = GetActiveWindow();
    std::vector<HWND> disabled;
    for (HWND window : ApplicationWindows())
        if (window != active && IsWindowEnabled(window)) {
            disabled.push_back(window);
            EnableWindow(window, FALSE);
        }

    int answer = MessageBoxA(active, text.c_str(), caption, style);

    for (HWND window : disabled)
        if (IsWindow(window)) EnableWindow(window, TRUE);
    if (active && IsWindow(active)) SetActiveWindow(active);

    // Make them topmost again.
    for (HWND window : topMost)
        if (IsWindow(window)) SetTopMost(window, HWND_TOPMOST);
    return answer;
}

} // namespace

void ShowError(const std::string& text) { RunBox(text, DialogTexts[0], StyleError); }

void ShowInformation(const std::string& text) {
    RunBox(text, DialogTexts[1], StyleInformation);
}

void ShowWarning(const std::string& text) { RunBox(text, DialogTexts[2], StyleWarning); }

bool AskYesNo(const std::string& text, bool defaultYes) {
    return RunBox(text, DialogTexts[3], defaultYes ? StyleQuestionYes : StyleQuestionNo) == IDYES;
}

} // namespace tv
