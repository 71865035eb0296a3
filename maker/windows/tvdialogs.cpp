// The four message boxes. Around each box the application's topmost windows are made ordinary, so
// none of them can hide the box, and its other windows are disabled, so the box is modal to the
// whole application and not only to its owner; both are undone once the user has answered.
#include "tvdialogs.h"

#include <windows.h>

#include <vector>

namespace tv {

const char* const DialogTexts[DialogTextCount] = {
    "\xB4\xED\xCE\xF3",      // "错误" (error)
    "\xD0\xC5\xCF\xA2",      // "信息" (information)
    "\xBE\xAF\xB8\xE6",      // "警告" (warning)
    "\xC8\xB7\xC8\xCF",      // "确认" (confirmation)
    "About...",              // about-box caption
    "Version",               // the word before the version number
    "Freeware",              // the freeware line
    "Copyright (C) Quennix", // the rights notice, followed by a year
    "Web",                   // label of the web link
    "E-mail",                // label of the e-mail link
    "OK",                    // the about box's button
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

void ShowError(const std::string& text) {
    RunBox(text, DialogTexts[0], StyleError);
}

void ShowInformation(const std::string& text) {
    RunBox(text, DialogTexts[1], StyleInformation);
}

void ShowWarning(const std::string& text) {
    RunBox(text, DialogTexts[2], StyleWarning);
}

bool AskYesNo(const std::string& text, bool defaultYes) {
    return RunBox(text, DialogTexts[3], defaultYes ? StyleQuestionYes : StyleQuestionNo) == IDYES;
}

} // namespace tv

// The about box. It has no form resource: each opening builds a new tfabout window and destroys
// it when it closes, so nothing of one opening survives into the next.
#include <memory>

#include "f_form.h"
#include "tvresources.h"
#include "tvsettings.h"
#include "tvutils.h"
#include "tvutils_win32.h"

namespace tv {

namespace {

enum AboutControlId { id_aboutok = IDCANCEL, id_lweb = 401, id_lemail };

// The year the maker's file was last changed, or this year when that cannot be read.
int MakerFileYear(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    FILETIME local;
    SYSTEMTIME time;
    if (GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) &&
        FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) &&
        FileTimeToSystemTime(&local, &time))
        return time.wYear;
    GetLocalTime(&time);
    return time.wYear;
}

class tfabout : public tform {
  public:
    tfabout() {
        char own[MAX_PATH * 2];
        DWORD length = GetModuleFileNameA(nullptr, own, sizeof own);
        std::string path(own, length < sizeof own ? length : 0);
        static HFONT font = MakeFont("MS Sans Serif", 11);
        static HFONT titleFont = MakeFont("MS Sans Serif", 19, true);   // 14 points
        static HFONT versionFont = MakeFont("MS Sans Serif", 13, true); // 10 points
        static HFONT linkFont = MakeFont("MS Sans Serif", 11, false, true);
        tform* main = OfWindow(GetActiveWindow());
        HWND over = main ? main->Handle() : nullptr;
        CreateForm("tfabout", DialogTexts[4], 264, 208, WS_POPUP | WS_CAPTION | WS_SYSMENU,
                   WS_EX_DLGMODALFRAME, over, over, font);
        if (!Handle()) return;
        AddLabel(0, ApplicationTitle.c_str(), 64, 16, titleFont);
        std::string version = GetFileVersionText(path);
        if (!version.empty()) version = std::string(DialogTexts[5]) + " " + version;
        AddLabel(0, version.c_str(), 64, 45, versionFont);
        AddLabel(0, DialogTexts[6], 64, 72);
        AddLabel(0,
                 (std::string(DialogTexts[7]) + " " + std::to_string(MakerFileYear(path))).c_str(),
                 64, 88);
        AddLabel(0, (std::string(DialogTexts[8]) + ":").c_str(), 64, 116);
        web = AddLabel(id_lweb, (HomePageAddress + ProductPageName).c_str(), 104, 116, linkFont,
                       SS_NOTIFY);
        AddLabel(0, (std::string(DialogTexts[9]) + ":").c_str(), 64, 136);
        email = AddLabel(id_lemail, AuthorEmailAddress, 104, 136, linkFont, SS_NOTIFY);
        ok = AddControl(id_aboutok, "BUTTON", DialogTexts[10], WS_TABSTOP | BS_DEFPUSHBUTTON, 96,
                        168, 75, 25);
        HWND picture = AddControl(0, "STATIC", "", SS_ICON, 16, 16, 32, 32);
        SendMessageA(picture, STM_SETICON,
                     reinterpret_cast<WPARAM>(LoadIconA(GetModuleHandleA(nullptr), "MAINICON")), 0);
        activeControl = ok;
    }

    // The links open through the shell; their result is not looked at.
    void webclick(HWND label) { OpenDocument(WindowText(label)); }
    void emailclick(HWND label) { OpenDocument("mailto:" + WindowText(label)); }

  protected:
    HWND DefaultButton() const override { return ok; }

    // The button is pressed by a click, by Enter (default) and by Esc (IDCANCEL).
    void Command(int id, int code, HWND control) override {
        if (id == id_aboutok && code == BN_CLICKED) SetModalResult(ResultOk);
        if (code == STN_CLICKED && control == web) webclick(control);
        if (code == STN_CLICKED && control == email) emailclick(control);
    }

    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        bool link = false;
        if (message == WM_CTLCOLORSTATIC) {
            HWND control = reinterpret_cast<HWND>(lParam);
            if (control == web || control == email) {
                HDC dc = reinterpret_cast<HDC>(wParam);
                SetTextColor(dc, RGB(0, 0, 255));
                SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
                return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
            }
        }
        if (message == WM_SETCURSOR) {
            HWND control = reinterpret_cast<HWND>(wParam);
            link = control == web || control == email;
        }
        if (link) {
            SetCursor(LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_HAND)));
            return TRUE;
        }
        return tform::HandleMessage(message, wParam, lParam);
    }

  private:
    HWND web = nullptr, email = nullptr, ok = nullptr;
};

} // namespace

void ShowAboutBox() {
    std::unique_ptr<tfabout> box(new tfabout());
    if (box->Handle()) box->ShowModal();
}

namespace {
void HostShowError(void*, const std::string& text) {
    ShowError(text);
}
void HostShowInformation(void*, const std::string& text) {
    ShowInformation(text);
}
void HostShowWarning(void*, const std::string& text) {
    ShowWarning(text);
}
bool HostAskYesNo(void*, const std::string& text, bool defaultYes) {
    return AskYesNo(text, defaultYes);
}
// Results are not looked at: a failed transplant leaves the stub's own icon and no version.
void HostTransplantResources(void*, const std::string& executable, const std::string& target) {
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExA(&version) || version.dwPlatformId != VER_PLATFORM_WIN32_NT) return;
    TransplantIcon(executable, target);
    TransplantVersion(executable, target);
}
} // namespace

BuildHost DialogBuildHost() {
    BuildHost host;
    host.ShowError = HostShowError;
    host.ShowInformation = HostShowInformation;
    host.ShowWarning = HostShowWarning;
    host.AskYesNo = HostAskYesNo;
    host.TransplantResources = HostTransplantResources;
    return host;
}

} // namespace tv
