// The fonts of the forms: described at 96 DPI, made at each DPI, and the faces picked for bold
// titles and for text in columns.
#include "f_fonts.h"

#include <vector>

#include "windpi.h"

namespace tv {

FontSpec MakeFontSpec(const wchar_t* face, int pixelHeight, bool bold, bool underline, BYTE charset,
                      BYTE pitchAndFamily) {
    return FontSpec{face, pixelHeight, bold, underline, charset, pitchAndFamily};
}

HFONT FontAt(const FontSpec& spec, UINT dpi) {
    struct Made {
        const FontSpec* spec;
        UINT dpi;
        HFONT font;
    };
    static std::vector<Made> made;
    for (const Made& m : made)
        if (m.spec == &spec && m.dpi == dpi) return m.font;
    HFONT font =
        CreateFontW(-windpi::Scale(spec.pixelHeight, dpi), 0, 0, 0, spec.bold ? FW_BOLD : FW_NORMAL,
                    FALSE, spec.underline, FALSE, spec.charset, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, spec.pitchAndFamily, spec.face);
    if (!font) font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    made.push_back(Made{&spec, dpi, font});
    return font;
}

// The message font comes at the system's DPI: described at 96 DPI, it is made at each window's.
const FontSpec& DialogFontSpec() {
    static wchar_t face[LF_FACESIZE] = L"MS Shell Dlg";
    static FontSpec spec = MakeFontSpec(face, 11);
    static bool read = false;
    if (!read) {
        read = true;
        NONCLIENTMETRICSW metrics = {};
        metrics.cbSize = sizeof metrics;
        if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
            const LOGFONTW& font = metrics.lfMessageFont;
            lstrcpynW(face, font.lfFaceName, LF_FACESIZE);
            int height = font.lfHeight < 0 ? -font.lfHeight : font.lfHeight;
            if (height > 0)
                spec.pixelHeight = MulDiv(height, windpi::BaseDpi, windpi::WindowDpi(nullptr));
            spec.bold = font.lfWeight >= FW_BOLD;
            spec.charset = font.lfCharSet;
        }
    }
    return spec;
}

namespace {
BOOL CALLBACK NoteBoldStyle(const LOGFONTW* font, const TEXTMETRICW*, DWORD type, LPARAM found) {
    if ((type & RASTER_FONTTYPE) || font->lfWeight >= FW_BOLD)
        *reinterpret_cast<bool*>(found) = true;
    return TRUE;
}

bool DrawsBold(HDC dc, const wchar_t* face) {
    LOGFONTW font = {};
    font.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(font.lfFaceName, face, LF_FACESIZE);
    bool found = false;
    EnumFontFamiliesExW(dc, &font, reinterpret_cast<FONTENUMPROCW>(NoteBoldStyle),
                        reinterpret_cast<LPARAM>(&found), 0);
    return found;
}
} // namespace

std::wstring BoldCapableFace(const wchar_t* wanted) {
    const wchar_t* const common[] = {L"Tahoma", L"Arial", L"DejaVu Sans", L"Liberation Sans"};
    HDC dc = GetDC(nullptr);
    std::wstring face = wanted;
    if (!DrawsBold(dc, wanted))
        for (const wchar_t* other : common)
            if (DrawsBold(dc, other)) {
                face = other;
                break;
            }
    ReleaseDC(nullptr, dc);
    return face;
}

namespace {
// Every face installed with the character set, vertical ones ("@...") left out.
BOOL CALLBACK NoteFace(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM faces) {
    auto* list = reinterpret_cast<std::vector<std::wstring>*>(faces);
    std::wstring face = font->lfFaceName;
    if (!face.empty() && face[0] != L'@') list->push_back(face);
    return TRUE;
}

std::vector<std::wstring> FacesOf(HDC dc, const wchar_t* face, BYTE charset) {
    LOGFONTW font = {};
    font.lfCharSet = charset;
    lstrcpynW(font.lfFaceName, face, LF_FACESIZE);
    std::vector<std::wstring> faces;
    EnumFontFamiliesExW(dc, &font, reinterpret_cast<FONTENUMPROCW>(NoteFace),
                        reinterpret_cast<LPARAM>(&faces), 0);
    return faces;
}

// Whether the face draws the characters of a column layout at one width.
bool SetsColumns(HDC dc, const std::wstring& face, BYTE charset) {
    HFONT font =
        CreateFontW(-13, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, charset, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, face.c_str());
    if (!font) return false;
    HGDIOBJ old = SelectObject(dc, font);
    const wchar_t sample[] = L" -.0Mi";
    INT first = 0;
    bool even = GetCharWidth32W(dc, sample[0], sample[0], &first) != 0;
    for (const wchar_t* c = sample + 1; even && *c; ++c) {
        INT width = 0;
        even = GetCharWidth32W(dc, *c, *c, &width) && width == first;
    }
    SelectObject(dc, old);
    DeleteObject(font);
    return even;
}
} // namespace

std::wstring FixedPitchFace(const wchar_t* wanted, BYTE charset) {
    HDC dc = GetDC(nullptr);
    std::vector<std::wstring> candidates;
    if (!FacesOf(dc, wanted, charset).empty()) candidates.push_back(wanted);
    for (const std::wstring& face : FacesOf(dc, L"", charset))
        candidates.push_back(face);
    std::wstring pick = wanted;
    for (const std::wstring& face : candidates)
        if (SetsColumns(dc, face, charset)) {
            pick = face;
            break;
        }
    ReleaseDC(nullptr, dc);
    return pick;
}

} // namespace tv
