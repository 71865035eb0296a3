// The windows' texts are UTF-16; file names and system messages are ANSI text of the system code
// page.
#ifndef F_TEXT_H
#define F_TEXT_H

#include <windows.h>

#include <string>

namespace tv {

// Text conversions between the windows' UTF-16 and ANSI text of the system code page (file
// names, system messages) or of another code page.
std::wstring WideFrom(const std::string& text, UINT codePage = CP_ACP);
std::string AnsiFrom(const std::wstring& text);

// The text of a window ("" for none), as ANSI text of the system code page (the edits' file
// names); WideText as it is.
std::string WindowText(HWND window);
std::wstring WideText(HWND window);

} // namespace tv

#endif
