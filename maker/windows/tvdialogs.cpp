// The four message boxes. Around each box the application's topmost windows are made ordinary, so
// none of them can hide the box, and its other windows are disabled, so the box is modal to the
// whole application and not only to its owner; both are undone once the user has answered.
#include "tvdialogs.h"

#include <windows.h>

#include <vector>

#include "f_form.h"
#include "u_messages.h"

namespace tv {

const wchar_t* const DialogTexts[DialogTextCount] = {
    L"\u9519\u8bef",          // "错误" (error)
    L"\u4fe1\u606f",          // "信息" (information)
    L"\u8b66\u544a",          // "警告" (warning)
    L"\u786e\u8ba4",          // "确认" (confirmation)
    L"About...",              // about-box caption
    L"Version",               // the word before the version number
    L"Freeware",              // the freeware line
    L"Copyright (C) Quennix", // the rights notice, followed by a year
    L"Web",                   // label of the web link
    L"E-mail",                // label of the e-mail link
    L"OK",                    // the about box's button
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

int RunBox(const std::wstring& text, const wchar_t* caption, unsigned style) {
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
    DisabledWindows others(active);
    int answer = MessageBoxW(active, text.c_str(), caption, style);
    others.Restore();
    if (active && IsWindow(active)) SetActiveWindow(active);

    // Make them topmost again.
    for (HWND window : topMost)
        if (IsWindow(window)) SetTopMost(window, HWND_TOPMOST);
    return answer;
}

} // namespace

std::wstring BoxText(const std::string& text) {
    for (int i = 0; i < MessageTextCount; ++i)
        if (text == MessageTexts[i]) return WideFrom(text, 936);
    return WideFrom(text);
}

void ShowError(const std::string& text) {
    ShowError(BoxText(text));
}

void ShowError(const std::wstring& text) {
    RunBox(text, DialogTexts[TextErrorCaption], StyleError);
}

void ShowInformation(const std::string& text) {
    RunBox(BoxText(text), DialogTexts[TextInformationCaption], StyleInformation);
}

void ShowWarning(const std::string& text) {
    RunBox(BoxText(text), DialogTexts[TextWarningCaption], StyleWarning);
}

bool AskYesNo(const std::string& text, bool defaultYes) {
    return RunBox(BoxText(text), DialogTexts[TextQuestionCaption],
                  defaultYes ? StyleQuestionYes : StyleQuestionNo) == IDYES;
}

} // namespace tv
