// The main window and the windowed road of the maker.
#include "f_tolvane.h"

#include <windows.h>

#include <commdlg.h>
#include <objbase.h>
#include <shlobj.h>

#include <memory>
#include <vector>

#include "f_cmdline.h"
#include "f_envvars.h"
#include "f_progress.h"
#include "f_texts.h"
#include "osfs.h"
#include "sfxformat.h"
#include "sfxpath.h"
#include "tvbuildhost.h"
#include "tvdialogs.h"
#include "tvsettings.h"
#include "tvutils.h"
#include "tvutils_win32.h"

namespace tv {

namespace {

const char* const ProductName = "Tolvane";

enum FontKind { MainFont, LinkFont, BoldFont };

// The texts are Chinese: every font asks for its character set, so that the font mapper picks a
// face with Chinese glyphs whatever the system's code page.
const FontSpec MainFontSpec = MakeFontSpec(MainFontFace, 12, false, false, GB2312_CHARSET);
const FontSpec LinkFontSpec = MakeFontSpec(L"MS Sans Serif", 11, false, true, GB2312_CHARSET);
const FontSpec BoldFontSpec = MakeFontSpec(L"MS Sans Serif", 11, true, false, GB2312_CHARSET);
const FontSpec* const Fonts[] = {&MainFontSpec, &LinkFontSpec, &BoldFontSpec}; // by FontKind

// One control of the window: places are client coordinates (a control of a group box stands at
// the group box's place plus its own). A width of 0 makes a label that sizes itself to its text.
// The table's order is the tab order.
struct ControlSpec {
    int id;
    const wchar_t* windowClass;
    const wchar_t* text;
    DWORD style;
    int left, top, width, height;
    FontKind font;
};

const DWORD Edit = WS_TABSTOP | ES_AUTOHSCROLL;
const DWORD Button = WS_TABSTOP | BS_PUSHBUTTON;
const DWORD Radio = WS_TABSTOP | BS_AUTORADIOBUTTON;
const DWORD Check = WS_TABSTOP | BS_AUTOCHECKBOX;
const DWORD Group = WS_GROUP | BS_GROUPBOX;
const DWORD Label = SS_LEFTNOWORDWRAP | SS_NOPREFIX;
const DWORD Link = SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_NOTIFY;

const ControlSpec MainControls[] = {
    // gbsourcetarget at (8, 8)
    {id_gbsourcetarget, L"BUTTON", TextSourceTargetGroup, Group, 8, 8, 577, 117, MainFont},
    {id_lsource, L"STATIC", TextSourceLabel, Label, 16, 28, 0, 0, MainFont},
    {id_esource, L"EDIT", L"", Edit | WS_GROUP, 16, 44, 481, 20, MainFont},
    {id_bsource, L"BUTTON", TextBrowse, Button, 504, 44, 73, 25, MainFont},
    {id_ltarget, L"STATIC", TextTargetLabel, Label, 16, 72, 0, 0, MainFont},
    {id_btarget, L"BUTTON", TextBrowse, Button, 504, 88, 73, 25, MainFont},
    {id_etarget, L"EDIT", L"", Edit, 16, 88, 481, 20, MainFont},

    // gbextractionmode at (8, 136)
    {id_gbextractionmode, L"BUTTON", TextModeGroup, Group, 8, 136, 577, 177, MainFont},
    {id_rbopenfolder, L"BUTTON", TextOpenFolderMode, Radio | WS_GROUP, 16, 156, 561, 17, MainFont},
    {id_cbopenfolder, L"BUTTON", TextOpenFolderCheck, Check, 40, 176, 537, 17, MainFont},
    {id_rbexecutefile, L"BUTTON", TextExecuteFileMode, Radio, 16, 204, 561, 17, MainFont},
    {id_lexecutablefile, L"STATIC", TextExecutableLabel, Label | WS_GROUP, 40, 224, 0, 0, MainFont},
    {id_eexecutablefile, L"EDIT", L"", Edit | WS_GROUP, 40, 240, 457, 20, MainFont},
    {id_bexecutablefile, L"BUTTON", TextBrowse, Button, 504, 240, 73, 25, MainFont},
    {id_lcmdparameters, L"STATIC", TextParametersLabel, Label, 40, 264, 0, 0, MainFont},
    {id_ecmdparameters, L"EDIT", L"", Edit, 40, 280, 457, 20, MainFont},

    // gbextractionfolder at (8, 324)
    {id_gbextractionfolder, L"BUTTON", TextFolderGroup, Group, 8, 324, 577, 133, MainFont},
    {id_rbtemp, L"BUTTON", TextTempFolder, Radio | WS_GROUP, 16, 344, 241, 17, MainFont},
    {id_rbdesktop, L"BUTTON", TextDesktopFolder, Radio, 296, 344, 241, 17, MainFont},
    {id_rbcurrent, L"BUTTON", TextCurrentFolder, Radio, 16, 364, 241, 17, MainFont},
    {id_rbdocuments, L"BUTTON", TextDocumentsFolder, Radio, 296, 364, 241, 17, MainFont},
    {id_rbcustom, L"BUTTON", TextCustomFolder, Radio, 16, 384, 561, 17, MainFont},
    {id_ecustomdir, L"EDIT", L"", Edit | WS_GROUP, 32, 402, 545, 20, MainFont},
    {id_benvvars, L"BUTTON", TextShowVariables, Button, 32, 426, 241, 19, MainFont},

    // gbadvanced at (8, 468)
    {id_gbadvanced, L"BUTTON", TextAdvancedGroup, Group, 8, 468, 577, 69, MainFont},
    {id_cbsilent, L"BUTTON", TextSilentMode, Check | WS_GROUP, 16, 488, 561, 17, MainFont},
    {id_cbselfdelete, L"BUTTON", TextSelfDeleteMode, Check, 16, 508, 561, 17, MainFont},

    {id_bmake, L"BUTTON", TextMake, WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, 464, 552, 121, 29,
     BoldFont},
    {id_lweb, L"STATIC", L"", Link, 8, 564, 0, 0, LinkFont},
    {id_ldonate, L"STATIC", TextDonate, Link, 176, 564, 0, 0, LinkFont},
    {id_lcmdline, L"STATIC", TextCommandLineLink, Link, 256, 564, 0, 0, LinkFont},
};

// Index just after the last "\" or ":" of a path (0 when there is none); the trail byte of a
// double-byte character is never taken for either.
size_t FileNameStart(const std::string& path) {
    size_t last = sfx::LastSeparator(path.data(), path.size(), "\\:", osfs::IsLeadByte);
    return last == sfx::NoPosition ? 0 : last + 1;
}

// Keeps the folder browser's first folder until it asks for it.
int CALLBACK BrowseCallback(HWND window, UINT message, LPARAM, LPARAM data) {
    if (message == BFFM_INITIALIZED && data) SendMessageA(window, BFFM_SETSELECTIONA, TRUE, data);
    return 0;
}

// How a control of the table follows its text: a label sizes itself to it, a check box or radio
// button keeps the room of its focus rectangle.
ControlFit FitOf(const ControlSpec& spec) {
    if (spec.width == 0) return FitText;
    DWORD type = spec.style & BS_TYPEMASK;
    bool button = std::wstring(spec.windowClass) == L"BUTTON";
    return button && (type == BS_AUTOCHECKBOX || type == BS_AUTORADIOBUTTON) ? FitCheck : FitNone;
}

} // namespace

Tftolvane::Tftolvane(const StartOptions& options, const BuildInputs& inputs)
    : options(options), inputs(inputs) {
    isMainForm = true;
    FormCreate();
}

HWND Tftolvane::Control(int id) const {
    return controls[id - id_gbsourcetarget];
}

void Tftolvane::FormCreate() {
    // Caption: the product name and the short version of the program's own file.
    std::string caption =
        std::string(ProductName) + " " + ShortVersion(GetFileVersionText(OwnProgramPath()));
    CreateForm(L"Tftolvane", WideFrom(caption), 592, 588,
               WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0, nullptr, nullptr,
               &MainFontSpec);
    if (!Handle()) return;
    CreateControls();

    // The form's own state, which the settings or the command line then change.
    SetChecked(rbopenfolder, true);
    SetChecked(cbopenfolder, true);
    SetChecked(rbtemp, true);
    activeControl = bmake;

    // The limits bind typing only; text put in by the program may be longer.
    SendMessageA(ecmdparameters, EM_LIMITTEXT, 127, 0);
    SendMessageA(ecustomdir, EM_LIMITTEXT, 259, 0);

    SetWindowTextA(lweb, HomePageAddress);
    SizeLabelToText(lweb);

    if (options.ParametersComplete)
        FillFromCommandLine();
    else
        LoadSavedSettings();
}

// Every control of the table, and the names the handlers use.
void Tftolvane::CreateControls() {
    for (const ControlSpec& spec : MainControls) {
        DWORD exStyle = std::wstring(spec.windowClass) == L"EDIT" ? WS_EX_CLIENTEDGE : 0;
        HWND control =
            AddControl(spec.id, spec.windowClass, spec.text, spec.style, spec.left, spec.top,
                       spec.width, spec.height, Fonts[spec.font], exStyle, FitOf(spec));
        controls[spec.id - id_gbsourcetarget] = control;
    }
    esource = Control(id_esource);
    etarget = Control(id_etarget);
    eexecutablefile = Control(id_eexecutablefile);
    ecmdparameters = Control(id_ecmdparameters);
    ecustomdir = Control(id_ecustomdir);
    rbopenfolder = Control(id_rbopenfolder);
    cbopenfolder = Control(id_cbopenfolder);
    rbexecutefile = Control(id_rbexecutefile);
    rbtemp = Control(id_rbtemp);
    rbdesktop = Control(id_rbdesktop);
    rbcurrent = Control(id_rbcurrent);
    rbdocuments = Control(id_rbdocuments);
    rbcustom = Control(id_rbcustom);
    benvvars = Control(id_benvvars);
    cbsilent = Control(id_cbsilent);
    cbselfdelete = Control(id_cbselfdelete);
    bmake = Control(id_bmake);
    lweb = Control(id_lweb);
    ldonate = Control(id_ldonate);
    lcmdline = Control(id_lcmdline);
}

// Any mode but extract-and-run checks extract-only.
void Tftolvane::CheckExtractionMode(uint32_t mode) {
    SetChecked(rbexecutefile, mode == sfx::ModeExtractAndRun);
    SetChecked(rbopenfolder, mode != sfx::ModeExtractAndRun);
}

// An unknown folder code checks the temp folder.
void Tftolvane::CheckExtractionFolder(uint32_t folder) {
    if (folder > sfx::FolderCustom) folder = sfx::FolderTemp;
    for (const FolderRadio& f : FolderRadios())
        SetChecked(f.radio, f.code == folder);
}

void Tftolvane::FillFromCommandLine() {
    const BuildRequest& r = options.Request;
    SetWindowTextA(esource, r.Source.c_str());
    SetWindowTextA(etarget, r.Target.c_str());
    SetWindowTextA(eexecutablefile, r.ExecutableFile.c_str());
    SetWindowTextA(ecustomdir, r.CustomFolder.c_str());
    CheckExtractionMode(r.ExtractionMode);
    CheckExtractionFolder(r.ExtractionFolder);
    SetChecked(cbopenfolder, r.OpenFolder);
    SetChecked(cbsilent, r.SilentMode);
    SetChecked(cbselfdelete, r.SelfDeleteMode);
}

// Each value that could be read replaces its control's state; the others keep the form's.
void Tftolvane::LoadSavedSettings() {
    LoadedSettings saved = LoadSettings();
    if (saved.Source) SetWindowTextA(esource, saved.Source->c_str());
    if (saved.Target) SetWindowTextA(etarget, saved.Target->c_str());
    if (saved.ExecutableFile) SetWindowTextA(eexecutablefile, saved.ExecutableFile->c_str());
    if (saved.CmdParameters) SetWindowTextA(ecmdparameters, saved.CmdParameters->c_str());
    if (saved.CustomFolder) SetWindowTextA(ecustomdir, saved.CustomFolder->c_str());
    if (saved.OpenFolder) SetChecked(cbopenfolder, *saved.OpenFolder != 0);
    if (saved.SilentMode) SetChecked(cbsilent, *saved.SilentMode != 0);
    if (saved.SelfDeleteMode) SetChecked(cbselfdelete, *saved.SelfDeleteMode != 0);
    if (saved.ExtractionMode) CheckExtractionMode(*saved.ExtractionMode);
    if (saved.ExtractionFolder) CheckExtractionFolder(*saved.ExtractionFolder);
}

int Tftolvane::GetExtractionMode() const {
    return IsChecked(rbexecutefile) ? sfx::ModeExtractAndRun : sfx::ModeExtractOnly;
}

// The temp folder unless another folder's radio is checked.
int Tftolvane::GetExtractionFolder() const {
    for (const FolderRadio& f : FolderRadios())
        if (f.code != sfx::FolderTemp && IsChecked(f.radio)) return static_cast<int>(f.code);
    return sfx::FolderTemp;
}

std::array<Tftolvane::FolderRadio, 5> Tftolvane::FolderRadios() const {
    return {{{sfx::FolderTemp, rbtemp},
             {sfx::FolderDesktop, rbdesktop},
             {sfx::FolderDocuments, rbdocuments},
             {sfx::FolderCurrent, rbcurrent},
             {sfx::FolderCustom, rbcustom}}};
}

BuildRequest Tftolvane::CollectRequest() const {
    BuildRequest request;
    request.Source = WindowText(esource);
    request.Target = WindowText(etarget);
    request.ExecutableFile = WindowText(eexecutablefile);
    request.CmdParameters = WindowText(ecmdparameters);
    request.CustomFolder = WindowText(ecustomdir);
    request.ExtractionMode = static_cast<uint8_t>(GetExtractionMode());
    request.ExtractionFolder = static_cast<uint8_t>(GetExtractionFolder());
    request.OpenFolder = IsChecked(cbopenfolder);
    request.Compressed = true;
    request.SilentMode = IsChecked(cbsilent);
    request.SelfDeleteMode = IsChecked(cbselfdelete);
    return request;
}

void Tftolvane::FormShow() {
    showing = true;
    rbextractionmodeClick();
    rbextractionfolderClick();
    showing = false;
    PostMessageA(Handle(), WM_AFTERSHOW, AfterShowParameter, AfterShowParameter);
}

void Tftolvane::WMAfterShow(WPARAM wParam, LPARAM lParam) {
    if (wParam != AfterShowParameter || lParam != static_cast<LPARAM>(AfterShowParameter)) return;
    if (options.ParametersComplete) bmakeClick();
}

// The mode rule: the open-folder box belongs to extract-only, the executable and its parameters
// to extract-and-run. Disabled controls keep their contents.
void Tftolvane::rbextractionmodeClick() {
    bool run = IsChecked(rbexecutefile);
    EnableWindow(cbopenfolder, IsChecked(rbopenfolder));
    const int runControls[] = {id_lexecutablefile, id_eexecutablefile, id_bexecutablefile,
                               id_lcmdparameters, id_ecmdparameters};
    for (int id : runControls)
        EnableWindow(Control(id), run);
}

// The folder rule: the custom folder's edit and the variable viewer only with the custom folder;
// the edit shows the window colour when enabled, the button face when not.
void Tftolvane::rbextractionfolderClick() {
    bool custom = IsChecked(rbcustom);
    EnableWindow(ecustomdir, custom);
    EnableWindow(benvvars, custom);
    customDirColour = custom ? COLOR_WINDOW : COLOR_BTNFACE;
    InvalidateRect(ecustomdir, nullptr, TRUE);
    if (custom && (showing || Visible())) {
        activeControl = ecustomdir;
        if (Visible()) SetFocus(ecustomdir);
    }
}

void Tftolvane::bsourceClick() {
    std::string current = WindowText(esource);
    char chosen[MAX_PATH] = "";
    BROWSEINFOA browse = {};
    browse.hwndOwner = Handle();
    browse.pidlRoot = nullptr; // the desktop
    browse.pszDisplayName = chosen;
    browse.lpszTitle = nullptr;
    browse.ulFlags = BIF_RETURNONLYFSDIRS;
    browse.lpfn = BrowseCallback;
    browse.lParam = IsFolder(current) ? reinterpret_cast<LPARAM>(current.c_str()) : 0;
    LPITEMIDLIST list = SHBrowseForFolderA(&browse);
    if (!list) return;
    char path[MAX_PATH] = "";
    if (SHGetPathFromIDListA(list, path)) SetWindowTextA(esource, path);
    CoTaskMemFree(list);
}

// The common file dialog with the standard options, a filter, a starting folder and a proposed
// name; the chosen full path, or empty when the user cancelled. The dialog is a Unicode one for
// its Chinese filter texts; the paths go in and out as ANSI text, as every file name of the maker.
std::string Tftolvane::AskFileName(bool save, const wchar_t* filter, const std::string& folder,
                                   const std::string& proposed) {
    std::vector<wchar_t> file(32768, L'\0');
    std::wstring name = WideFrom(proposed), start = WideFrom(folder);
    name.copy(file.data(), file.size() - 1);
    OPENFILENAMEW dialog = {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = Handle();
    dialog.lpstrFilter = filter;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrInitialDir = start.empty() ? nullptr : start.c_str();
    dialog.lpstrDefExt = L"exe";
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING;
    BOOL chosen = save ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog);
    return chosen ? AnsiFrom(file.data()) : std::string();
}

// No overwrite prompt in the dialog: ValidateBuild asks before an existing target is replaced.
void Tftolvane::btargetClick() {
    std::string current = WindowText(etarget);
    size_t nameStart = FileNameStart(current);
    std::string chosen =
        AskFileName(true, TargetFilter, current.substr(0, nameStart), current.substr(nameStart));
    if (!chosen.empty()) SetWindowTextA(etarget, chosen.c_str());
}

// Any file is accepted here; ValidateBuild checks that it lies in the source folder.
void Tftolvane::bexecutablefileClick() {
    std::string chosen =
        AskFileName(false, ExecutableFilter, WindowText(esource), WindowText(eexecutablefile));
    if (!chosen.empty()) SetWindowTextA(eexecutablefile, chosen.c_str());
}

void Tftolvane::benvvarsClick() {
    std::unique_ptr<Tfenvvars> viewer(new Tfenvvars(Handle(), Caption()));
    if (viewer->Handle() && viewer->ShowModal() == ResultOk) {
        std::string name = viewer->PickedName();
        SendMessageA(ecustomdir, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(name.c_str()));
    }
    activeControl = ecustomdir;
    SetFocus(ecustomdir);
}

void Tftolvane::bmakeClick() {
    // Cleared on every way out, after the progress window is released; a close request that came
    // meanwhile ends the program then, whichever way the make ended.
    struct Making {
        Tftolvane& form;
        ~Making() {
            form.making = false;
            if (form.closeRequested) PostQuitMessage(0);
        }
    } guard{*this};
    making = true;
    BuildRequest request = CollectRequest();
    BuildOptions buildOptions = BuildOptionsOf(options, inputs);
    if (!ValidateBuild(request, buildOptions, WindowedBuildHost(nullptr))) return;
    if (closeRequested) return; // closed while its checks or boxes were up: nothing is built

    // The progress window runs the build of the request just validated.
    std::unique_ptr<Tfprogress> window(new Tfprogress(Handle(), Caption(), request, buildOptions));
    if (!window->Handle()) return;
    window->ClearLabels();
    progress = window.get();
    int result = window->ShowModal();
    progress = nullptr;
    if (result == ResultOk) PostQuitMessage(0); // the maker quits after a build
}

// A close request ("End task", taskkill without /f, the close box) during a make is its Cancel:
// the build stops at its next turn and deletes the target, and the program ends afterwards.
// Destroying the window at once would take the progress window with it while the build went on.
void Tftolvane::FormClose() {
    if (!making) {
        tform::FormClose();
        return;
    }
    closeRequested = true;
    if (progress) progress->CancelForClose();
}

void Tftolvane::lwebClick() {
    OpenDocument(WindowText(lweb));
}

void Tftolvane::ldonateClick() {
    OpenDocument(DonationPageAddress);
}

void Tftolvane::lcmdlineClick() {
    std::unique_ptr<Tfcmdline> help(new Tfcmdline(Handle(), Caption()));
    if (help->Handle()) help->ShowModal();
}

// Key preview: F1, whatever the modifiers, opens the about box and no control sees the key.
bool Tftolvane::FormKeyDown(UINT key) {
    if (key != VK_F1 || making) return false;
    ShowAboutBox();
    return true;
}

bool Tftolvane::IsLink(HWND window) const {
    return window && (window == lweb || window == ldonate || window == lcmdline);
}

LRESULT Tftolvane::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_AFTERSHOW:
        WMAfterShow(wParam, lParam);
        return 0;
    case WM_CTLCOLORSTATIC: // a disabled edit asks as a static
    case WM_CTLCOLOREDIT:
        if (reinterpret_cast<HWND>(lParam) == ecustomdir) {
            HDC dc = reinterpret_cast<HDC>(wParam);
            SetBkColor(dc, GetSysColor(customDirColour));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(customDirColour));
        }
        break; // the links are the form base's
    }
    return tform::HandleMessage(message, wParam, lParam);
}

void Tftolvane::Command(int id, int code, HWND control) {
    if (!control) return; // Esc's IDCANCEL and the like: the window has no cancel button
    if (making) return;   // an Enter or a click handled at one of the build's message-loop turns
    if (code == STN_CLICKED && IsLink(control)) {
        if (id == id_lweb) lwebClick();
        if (id == id_ldonate) ldonateClick();
        if (id == id_lcmdline) lcmdlineClick();
        return;
    }
    if (code != BN_CLICKED) return;
    switch (id) {
    case id_rbopenfolder:
    case id_rbexecutefile:
        rbextractionmodeClick();
        break;
    case id_rbtemp:
    case id_rbdesktop:
    case id_rbcurrent:
    case id_rbdocuments:
    case id_rbcustom:
        rbextractionfolderClick();
        break;
    case id_bsource:
        bsourceClick();
        break;
    case id_btarget:
        btargetClick();
        break;
    case id_bexecutablefile:
        bexecutablefileClick();
        break;
    case id_benvvars:
        benvvarsClick();
        break;
    case id_bmake:
        bmakeClick();
        break;
    }
}

int RunWindowedApplication(const StartOptions& options, const BuildInputs& inputs) {
    // The shell's folder browser needs COM on this thread.
    HRESULT com = CoInitialize(nullptr);
    int exitCode = 0;
    {
        std::unique_ptr<Tftolvane> mainWindow(new Tftolvane(options, inputs));
        if (mainWindow->Handle()) {
            mainWindow->Show();
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0)
                DispatchFormMessage(message);
            if (message.message == WM_QUIT) exitCode = static_cast<int>(message.wParam);
        }
    }
    if (SUCCEEDED(com)) CoUninitialize();
    return exitCode;
}

} // namespace tv
