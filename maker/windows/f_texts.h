// The texts of the maker's windows: the UTF-16 texts of their readable UTF-8 rows in f_texts.txt,
// generated into f_texts.cpp at build time (cmake/gen_texts.py wide). The windows draw them as
// Unicode, so they read right whatever the system's code page is.
#ifndef F_TEXTS_H
#define F_TEXTS_H

namespace tv {

// The main window's controls and file dialogs.
extern const wchar_t TextSourceTargetGroup[];
extern const wchar_t TextSourceLabel[];
extern const wchar_t TextBrowse[];
extern const wchar_t TextTargetLabel[];
extern const wchar_t TextModeGroup[];
extern const wchar_t TextOpenFolderMode[];
extern const wchar_t TextOpenFolderCheck[];
extern const wchar_t TextExecuteFileMode[];
extern const wchar_t TextExecutableLabel[];
extern const wchar_t TextParametersLabel[];
extern const wchar_t TextFolderGroup[];
extern const wchar_t TextTempFolder[];
extern const wchar_t TextDesktopFolder[];
extern const wchar_t TextCurrentFolder[];
extern const wchar_t TextDocumentsFolder[];
extern const wchar_t TextCustomFolder[];
extern const wchar_t TextShowVariables[];
extern const wchar_t TextAdvancedGroup[];
extern const wchar_t TextSilentMode[];
extern const wchar_t TextSelfDeleteMode[];
extern const wchar_t TextMake[];
extern const wchar_t TextDonate[];
extern const wchar_t TextCommandLineLink[];
extern const wchar_t TargetFilter[];
extern const wchar_t ExecutableFilter[];
extern const wchar_t MainFontFace[];

// The command-line help window.
extern const wchar_t TextHelpUsage[];
extern const wchar_t TextHelpRequired[];
extern const wchar_t TextHelpOptionalParameters[];
extern const wchar_t TextHelpOptional[];
extern const wchar_t TextHelpExamples[];
extern const wchar_t HelpCaption[];
extern const wchar_t CloseText[];

// The environment variable viewer.
extern const wchar_t VariablesCaption[];
extern const wchar_t NameTitle[];
extern const wchar_t ValueTitle[];
extern const wchar_t TipText[];

// The progress window.
extern const wchar_t FileText[];
extern const wchar_t TotalText[];
extern const wchar_t SizeText[];
extern const wchar_t CancelText[];

} // namespace tv

#endif
