// The texts of the maker's windows: the code page 936 bytes of their readable UTF-8 rows in
// f_texts.txt, generated into f_texts.cpp at build time (gen_messages.py).
#ifndef F_TEXTS_H
#define F_TEXTS_H

namespace tv {

// The main window's controls and file dialogs.
extern const char TextSourceTargetGroup[];
extern const char TextSourceLabel[];
extern const char TextBrowse[];
extern const char TextTargetLabel[];
extern const char TextModeGroup[];
extern const char TextOpenFolderMode[];
extern const char TextOpenFolderCheck[];
extern const char TextExecuteFileMode[];
extern const char TextExecutableLabel[];
extern const char TextParametersLabel[];
extern const char TextFolderGroup[];
extern const char TextTempFolder[];
extern const char TextDesktopFolder[];
extern const char TextCurrentFolder[];
extern const char TextDocumentsFolder[];
extern const char TextCustomFolder[];
extern const char TextShowVariables[];
extern const char TextAdvancedGroup[];
extern const char TextSilentMode[];
extern const char TextSelfDeleteMode[];
extern const char TextMake[];
extern const char TextDonate[];
extern const char TextCommandLineLink[];
extern const char TargetFilter[];
extern const char ExecutableFilter[];
extern const char MainFontFace[];

// The command-line help window.
extern const char TextHelpUsage[];
extern const char TextHelpRequired[];
extern const char TextHelpOptionalParameters[];
extern const char TextHelpOptional[];
extern const char TextHelpExamples[];
extern const char HelpCaption[];
extern const char CloseText[];

// The environment variable viewer.
extern const char VariablesCaption[];
extern const char NameTitle[];
extern const char ValueTitle[];
extern const char TipText[];

// The progress window.
extern const char FileText[];
extern const char TotalText[];
extern const char SizeText[];
extern const char CancelText[];

} // namespace tv

#endif
