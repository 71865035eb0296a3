// The four message boxes. Around each box the application's topmost windows are made ordinary, so
// none of them can hide the box, and its other windows are disabled, so the box is modal to the
// whole application and not only to its owner; both are undone once the user has answered.
#include "tvdialogs.h"

#include <windows.h>

#include <vector>

#include "f_form.h"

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
    DisabledWindows others(active);
    int answer = MessageBoxA(active, text.c_str(), caption, style);
    others.Restore();
    if (active && IsWindow(active)) SetActiveWindow(active);

    // Make them topmost again.
    for (HWND window : topMost)
        if (IsWindow(window)) SetTopMost(window, HWND_TOPMOST);
    return answer;
}

} // namespace

void ShowError(const std::string& text) {
    RunBox(text, DialogTexts[TextErrorCaption], StyleError);
}

void ShowInformation(const std::string& text) {
    RunBox(text, DialogTexts[TextInformationCaption], StyleInformation);
}

void ShowWarning(const std::string& text) {
    RunBox(text, DialogTexts[TextWarningCaption], StyleWarning);
}

bool AskYesNo(const std::string& text, bool defaultYes) {
    return RunBox(text, DialogTexts[TextQuestionCaption],
                  defaultYes ? StyleQuestionYes : StyleQuestionNo) == IDYES;
}

} // namespace tv

// The about box. It has no form resource: each opening builds a new tfabout window and destroys
// it when it closes, so nothing of one opening survives into the next.
#include <memory>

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
        static HFONT font = MakeFont("MS Sans Serif", 11);
        tform* main = OfWindow(GetActiveWindow());
        HWND over = main ? main->Handle() : nullptr;
        CreateForm("tfabout", DialogTexts[TextAboutCaption], 264, 208,
                   WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_DLGMODALFRAME, over, over, font);
        if (!Handle()) return;
        AddTexts(OwnProgramPath());
        AddLinks();
        ok = AddControl(id_aboutok, "BUTTON", DialogTexts[TextAboutButton],
                        WS_TABSTOP | BS_DEFPUSHBUTTON, 96, 168, 75, 25);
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

    bool IsLink(HWND control) const override {
        return control && (control == web || control == email);
    }

  private:
    // The title, the version, the freeware line and the rights notice with the year of path.
    void AddTexts(const std::string& path) {
        static std::string boldFace = BoldCapableFace("MS Sans Serif");
        static HFONT titleFont = MakeFont(boldFace.c_str(), 19, true);   // 14 points
        static HFONT versionFont = MakeFont(boldFace.c_str(), 13, true); // 10 points
        AddLabel(0, ApplicationTitle.c_str(), 64, 16, titleFont);
        std::string version = GetFileVersionText(path);
        if (!version.empty()) version = std::string(DialogTexts[TextVersion]) + " " + version;
        AddLabel(0, version.c_str(), 64, 45, versionFont);
        AddLabel(0, DialogTexts[TextFreeware], 64, 72);
        std::string rights =
            std::string(DialogTexts[TextRightsNotice]) + " " + std::to_string(MakerFileYear(path));
        AddLabel(0, rights.c_str(), 64, 88);
    }

    // The web and e-mail links with their labels.
    void AddLinks() {
        static HFONT linkFont = MakeFont("MS Sans Serif", 11, false, true);
        AddLabel(0, (std::string(DialogTexts[TextWeb]) + ":").c_str(), 64, 116);
        web = AddLabel(id_lweb, (HomePageAddress + ProductPageName).c_str(), 104, 116, linkFont,
                       SS_NOTIFY);
        AddLabel(0, (std::string(DialogTexts[TextEmail]) + ":").c_str(), 64, 136);
        email = AddLabel(id_lemail, AuthorEmailAddress, 104, 136, linkFont, SS_NOTIFY);
    }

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
// Only on the NT family.
void HostTransplantResources(void*, const std::string& executable, std::vector<uint8_t>& image,
                             const std::function<bool()>& turn) {
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExA(&version) || version.dwPlatformId != VER_PLATFORM_WIN32_NT) return;
    TransplantResourcesInImage(executable, &image, turn);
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
