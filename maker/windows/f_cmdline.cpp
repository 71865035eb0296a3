// The command-line help window. The text describes the command line that the entry point parses;
// the window itself parses nothing.
#include "f_cmdline.h"

#include "f_texts.h"

namespace tv {

const char* const CommandLineHelpRows[] = {
    TextHelpUsage,
    "tolvane.exe [switches] <param1> <param2> [param3] [param4]",
    "",
    TextHelpRequired,
    "param1 - Source folder",
    "param2 - Target SFX file",
    "",
    TextHelpOptionalParameters,
    "param3 - Only with -me and -fm: Custom folder",
    "param3 - Only with -mf: Executable file",
    "param4 - Only with -mf and -fm: Custom folder",
    "",
    TextHelpOptional,
    "-me - Extraction mode: Extract files into specified folder - do not delete",
    "      extracted files (default value)",
    "-mf - Extraction mode: Extract files into specified folder, launch",
    "      executable file and delete extracted files on system reboot",
    "-ft - Extraction folder: Temporary folder (default value)",
    "-fd - Extraction folder: Desktop folder",
    "-fp - Extraction folder: Documents folder",
    "-fc - Extraction folder: Current folder",
    "-fm - Extraction folder: Custom folder (specify the folder as param3/4)",
    "-e  - Only with -me: Open extracted folder in the explorer after extraction ",
    "-s  - Silent extraction mode",
    "-d  - Self destructing mode",
    "-o  - Automatically overwrite target file, if exists",
    "-c  - Do not show message box when SFX file is created",
    "-h  - Hide main form of the application",
    "",
    TextHelpExamples,
    "tolvane.exe -me -fd -e \"C:\\Source\" \"C:\\TargetFile.exe\"",
    "tolvane.exe -mf -ft -o -c \"C:\\Source\" \"C:\\TargetFile.exe\" \"C:\\Source\\setup.exe\"",
};
const int CommandLineHelpRowCount =
    static_cast<int>(sizeof CommandLineHelpRows / sizeof CommandLineHelpRows[0]);

Tfcmdline::Tfcmdline(HWND owner, const std::string& mainCaption) {
    FormCreate(owner, mainCaption);
}

Tfcmdline::~Tfcmdline() {
    if (memoFont) DeleteObject(memoFont);
}

void Tfcmdline::FormCreate(HWND owner, const std::string& mainCaption) {
    std::string caption = mainCaption + " - " + HelpCaption;
    static HFONT font = MakeFont("MS Sans Serif", 11);
    CreateForm("Tfcmdline", caption.c_str(), 720, 568,
               WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, WS_EX_DLGMODALFRAME, owner,
               owner, font);
    if (!Handle()) return;

    std::string text;
    for (int row = 0; row < CommandLineHelpRowCount; ++row) {
        if (row) text += "\r\n";
        text += CommandLineHelpRows[row];
    }
    // Where Courier New is missing, the font mapper is to pick another fixed-pitch face.
    memoFont = MakeFont("Courier New", 13, false, false, DEFAULT_CHARSET, FIXED_PITCH | FF_MODERN);
    // The text keeps its Enter (ES_WANTRETURN): only bclose and Esc close the window.
    mcmdline = AddControl(id_mcmdline, "EDIT", text.c_str(),
                          WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL |
                              ES_WANTRETURN,
                          8, 8, 705, 521, memoFont, WS_EX_CLIENTEDGE);
    bclose =
        AddControl(id_bclose, "BUTTON", CloseText, WS_TABSTOP | BS_DEFPUSHBUTTON, 640, 536, 73, 25);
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
