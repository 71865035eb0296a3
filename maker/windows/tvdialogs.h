// The maker's message boxes and the fixed texts of its dialogs. Every message the maker shows, with
// or without its main window, goes through the four boxes here.
#ifndef TVDIALOGS_H
#define TVDIALOGS_H

#include <string>

namespace tv {

// The entries of DialogTexts: captions and about-box texts.
enum DialogText {
    TextErrorCaption, // the four boxes' captions
    TextInformationCaption,
    TextWarningCaption,
    TextQuestionCaption,
    TextAboutCaption, // the about box's caption
    TextVersion,      // the word before the version number
    TextFreeware,     // the freeware line
    TextRightsNotice, // the author's rights notice (a year follows)
    TextWeb,          // label of the web link
    TextEmail,        // label of the e-mail link
    TextAboutButton,  // the about box's button
    DialogTextCount
};
// The texts, by DialogText, as UTF-16.
extern const wchar_t* const DialogTexts[DialogTextCount];

// The MessageBox style words of the four boxes.
constexpr unsigned StyleError = 0x10;       // MB_ICONERROR | MB_OK
constexpr unsigned StyleInformation = 0x40; // MB_ICONINFORMATION | MB_OK
constexpr unsigned StyleWarning = 0x30;     // MB_ICONWARNING | MB_OK
constexpr unsigned StyleQuestionYes = 0x24; // MB_ICONQUESTION | MB_YESNO, Yes is the default
constexpr unsigned StyleQuestionNo = 0x124; // the same with MB_DEFBUTTON2: No is the default

// The product's page name on the maker's web site (set once at start-up, read by the about box).
extern std::string ProductPageName;
// The application's title: empty until the windowed road sets it to "Tolvane".
extern std::string ApplicationTitle;

// Each box is modal to the whole application and returns when the user has answered it. Its text
// is drawn as Unicode: one of the maker's own messages (u_messages) from its code page 936 bytes,
// any other text (file names, system messages, with the maker's ASCII around them) from the
// system code page.
void ShowError(const std::string& text);
void ShowError(const std::wstring& text);
void ShowInformation(const std::string& text);
void ShowWarning(const std::string& text);
// True exactly when the user chose Yes.
bool AskYesNo(const std::string& text, bool defaultYes);

// The about box: built in code each time (window class tfabout), shown modally, destroyed.
void ShowAboutBox();

// A box's text as UTF-16 (the rule above).
std::wstring BoxText(const std::string& text);

} // namespace tv

#endif
