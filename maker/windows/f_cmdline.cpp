// The command-line help window. The text describes the command line that the entry point parses;
// the window itself parses nothing.
#include "f_cmdline.h"

#include "f_texts.h"

namespace tv {

const wchar_t* const CommandLineHelpRows[] = {
    TextHelpUsage,
    L"tolvane.exe [switches] <param1> <param2> [param3] [param4]",
    L"",
    TextHelpRequired,
    L"param1 - Source folder",
    L"param2 - Target SFX file",
    L"",
    TextHelpOptionalParameters,
    L"param3 - Only with -me and -fm: Custom folder",
    L"param3 - Only with -mf: Executable file",
    L"param4 - Only with -mf and -fm: Custom folder",
    L"",
    TextHelpOptional,
    L"-me - Extraction mode: Extract files into specified folder - do not delete",
    L"      extracted files (default value)",
    L"-mf - Extraction mode: Extract files into specified folder, launch",
    L"      executable file and delete extracted files on system reboot",
    L"-ft - Extraction folder: Temporary folder (default value)",
    L"-fd - Extraction folder: Desktop folder",
    L"-fp - Extraction folder: Documents folder",
    L"-fc - Extraction folder: Current folder",
    L"-fm - Extraction folder: Custom folder (specify the folder as param3/4)",
    L"-e  - Only with -me: Open extracted folder in the explorer after extraction ",
    L"-s  - Silent extraction mode",
    L"-d  - Self destructing mode",
    L"-o  - Automatically overwrite target file, if exists",
    L"-c  - Do not show message box when SFX file is created",
    L"-h  - Hide main form of the application",
    L"",
    TextHelpExamples,
    L"tolvane.exe -me -fd -e \"C:\\Source\" \"C:\\TargetFile.exe\"",
    L"tolvane.exe -mf -ft -o -c \"C:\\Source\" \"C:\\TargetFile.exe\" \"C:\\Source\\setup.exe\"",
};
const int CommandLineHelpRowCount =
    static_cast<int>(sizeof CommandLineHelpRows / sizeof CommandLineHelpRows[0]);

Tfcmdline::Tfcmdline(HWND owner, const std::wstring& mainCaption) {
    FormCreate(owner, mainCaption);
}

namespace {
// The window's texts hold Chinese: the fonts ask for its character set, so that the font mapper
// picks a face with Chinese glyphs whatever the system's code page.
const FontSpec FormFont = MakeFontSpec(L"MS Sans Serif", 11, false, false, GB2312_CHARSET);
// The text stands in columns and holds Chinese: a fixed-pitch face with Chinese glyphs. Windows'
// font mapper ends at NSimSun for such a request on a Chinese and a Western system alike (the
// character set outweighs the face name); it is asked for by name, and where it is missing another
// face of the character set that sets columns is.
const FontSpec& MemoFont() {
    static std::wstring face = FixedPitchFace(L"NSimSun", GB2312_CHARSET);
    static FontSpec spec =
        MakeFontSpec(face.c_str(), 13, false, false, GB2312_CHARSET, FIXED_PITCH | FF_MODERN);
    return spec;
}
} // namespace

void Tfcmdline::FormCreate(HWND owner, const std::wstring& mainCaption) {
    std::wstring caption = mainCaption + L" - " + HelpCaption;
    CreateForm(L"Tfcmdline", caption, 720, 568,
               WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, WS_EX_DLGMODALFRAME, owner,
               owner, &FormFont);
    if (!Handle()) return;

    std::wstring text;
    for (int row = 0; row < CommandLineHelpRowCount; ++row) {
        if (row) text += L"\r\n";
        text += CommandLineHelpRows[row];
    }
    // The text keeps its Enter (ES_WANTRETURN): only bclose and Esc close the window.
    mcmdline = AddControl(id_mcmdline, L"EDIT", text.c_str(),
                          WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL |
                              ES_WANTRETURN,
                          8, 8, 705, 521, &MemoFont(), WS_EX_CLIENTEDGE);
    bclose = AddControl(id_bclose, L"BUTTON", CloseText, WS_TABSTOP | BS_DEFPUSHBUTTON, 640, 536,
                        73, 25);
    activeControl = bclose;
}

// Esc closes the window wherever the focus is, also in the text box.
bool Tfcmdline::FormKeyDown(UINT key) {
    if (key != VK_ESCAPE) return false;
    SetModalResult(ResultCancel);
    return true;
}

void Tfcmdline::Command(int id, int code, HWND) {
    if (id == id_bclose && code == BN_CLICKED) bcloseClick();
}

void Tfcmdline::bcloseClick() {
    SetModalResult(ResultCancel);
}

} // namespace tv
