// The about box. It has no form resource: each opening builds a new tfabout window and destroys
// it when it closes, so nothing of one opening survives into the next.
#include <windows.h>

#include <memory>
#include <string>

#include "f_form.h"
#include "tvdialogs.h"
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

const FontSpec AboutFont = MakeFontSpec(L"MS Sans Serif", 11);
const FontSpec AboutLinkFont = MakeFontSpec(L"MS Sans Serif", 11, false, true);
const int IconSize = 32; // the icon's size at 96 DPI
// At 96 DPI: between a link's label and the link, and right of the widest text, as the icon stands
// left of the texts.
const int LinkGap = 8;
const int RightMargin = 16;

class tfabout : public tform {
  public:
    tfabout() {
        tform* main = OfWindow(GetActiveWindow());
        HWND over = main ? main->Handle() : nullptr;
        CreateForm(L"tfabout", DialogTexts[TextAboutCaption], 264, 208,
                   WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_DLGMODALFRAME, over, over, &AboutFont);
        if (!Handle()) return;
        AddTexts(OwnProgramPath());
        AddLinks();
        ok = AddControl(id_aboutok, L"BUTTON", DialogTexts[TextAboutButton],
                        WS_TABSTOP | BS_DEFPUSHBUTTON, 96, 168, 75, 25);
        picture =
            AddControl(0, L"STATIC", L"", SS_ICON | SS_REALSIZECONTROL, 16, 16, IconSize, IconSize);
        ShowIcon();
        PlaceLinks();
        GrowToControls(RightMargin, {ok});
        activeControl = ok;
    }
    ~tfabout() override {
        if (icon) DestroyIcon(icon);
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

    void DpiChanged() override {
        ShowIcon();
        PlaceLinks();
    }

  private:
    // The application's icon at its logical size, 32 by 32 pixels at 96 DPI, drawn from the image
    // of the window's DPI.
    void ShowIcon() {
        HICON old = icon;
        icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), L"MAINICON", IMAGE_ICON,
                                             Scaled(IconSize), Scaled(IconSize), 0));
        SendMessageW(picture, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
        SetWindowPos(picture, nullptr, 0, 0, Scaled(IconSize), Scaled(IconSize),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        if (old) DestroyIcon(old);
    }

    // The title, the version, the freeware line and the rights notice with the year of path.
    void AddTexts(const std::string& path) {
        static std::wstring boldFace = BoldCapableFace(L"MS Sans Serif");
        static FontSpec titleFont = MakeFontSpec(boldFace.c_str(), 19, true);   // 14 points
        static FontSpec versionFont = MakeFontSpec(boldFace.c_str(), 13, true); // 10 points
        AddLabel(0, WideFrom(ApplicationTitle).c_str(), 64, 16, &titleFont);
        std::wstring version = WideFrom(GetFileVersionText(path));
        if (!version.empty()) version = std::wstring(DialogTexts[TextVersion]) + L" " + version;
        AddLabel(0, version.c_str(), 64, 45, &versionFont);
        AddLabel(0, DialogTexts[TextFreeware], 64, 72);
        std::wstring rights = std::wstring(DialogTexts[TextRightsNotice]) + L" " +
                              std::to_wstring(MakerFileYear(path));
        AddLabel(0, rights.c_str(), 64, 88);
    }

    // The web and e-mail links with their labels; PlaceLinks sets the links' left edge.
    void AddLinks() {
        webLabel = AddLabel(0, (std::wstring(DialogTexts[TextWeb]) + L":").c_str(), 64, 116);
        web = AddLabel(id_lweb, WideFrom(HomePageAddress + ProductPageName).c_str(), 104, 116,
                       &AboutLinkFont, SS_NOTIFY);
        emailLabel = AddLabel(0, (std::wstring(DialogTexts[TextEmail]) + L":").c_str(), 64, 136);
        email = AddLabel(id_lemail, WideFrom(AuthorEmailAddress).c_str(), 104, 136, &AboutLinkFont,
                         SS_NOTIFY);
    }

    // Both links start one gap right of the wider of their labels, as the labels measure in their
    // font at the window's DPI.
    void PlaceLinks() {
        RECT webText = ControlRect(webLabel), emailText = ControlRect(emailLabel);
        int left =
            (webText.right > emailText.right ? webText.right : emailText.right) + Scaled(LinkGap);
        for (HWND link : {web, email}) {
            RECT r = ControlRect(link);
            SetWindowPos(link, nullptr, left, r.top, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }

    HWND web = nullptr, email = nullptr, webLabel = nullptr, emailLabel = nullptr, ok = nullptr,
         picture = nullptr;
    HICON icon = nullptr;
};

} // namespace

void ShowAboutBox() {
    std::unique_ptr<tfabout> box(new tfabout());
    if (box->Handle()) box->ShowModal();
}

} // namespace tv
