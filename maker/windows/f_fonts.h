// The fonts of the maker's windows: each is described at 96 DPI and made at the DPI of the window
// that draws it.
#ifndef F_FONTS_H
#define F_FONTS_H

#include <windows.h>

#include <string>

namespace tv {

// A font as the windows describe it: face, height in pixels at 96 DPI, weight and style. Each
// description is a static object; FontAt makes it at a DPI.
struct FontSpec {
    const wchar_t* face;
    int pixelHeight;
    bool bold;
    bool underline;
    BYTE charset;
    BYTE pitchAndFamily;
};
FontSpec MakeFontSpec(const wchar_t* face, int pixelHeight, bool bold = false,
                      bool underline = false, BYTE charset = DEFAULT_CHARSET,
                      BYTE pitchAndFamily = DEFAULT_PITCH | FF_DONTCARE);
// The font of spec at dpi, made on first use and kept for the whole run.
HFONT FontAt(const FontSpec& spec, UINT dpi);
// The system's message font (the standard dialog font), described at 96 DPI.
const FontSpec& DialogFontSpec();

// A face that draws bold at any size: wanted itself when it has a bold style of its own or is a
// raster font (which the system emboldens by overstriking), else the first common face installed
// with a bold style, else wanted. An outline face without a bold style is only thickened a little
// by the font engine, which at title sizes reads as normal weight.
std::wstring BoldCapableFace(const wchar_t* wanted);

// A face of the character set whose Latin letters, digits and blanks all have one width, for text
// set in columns: wanted when it is installed with the character set and is one, else the first
// such face installed, else wanted. The font mapper alone may pick a proportional face for a
// fixed-pitch request when the character set weighs more than the pitch (under Wine it does where
// the system's code page is not the character set's).
std::wstring FixedPitchFace(const wchar_t* wanted, BYTE charset);

} // namespace tv

#endif
