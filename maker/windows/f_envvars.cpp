// The environment variable viewer. A report-style list view with two columns stands in for the
// value-list grid: one row per environment entry, the name column showing %NAME%.
#include "f_envvars.h"

#include <commctrl.h>

#include <cmath>

#include "f_texts.h"

namespace tv {

std::string EnvironmentLine(const std::string& entry) {
    std::string line = "%" + entry;
    size_t equals = line.find('=');
    if (equals == std::string::npos)
        line += '%';
    else
        line.insert(equals, 1, '%');
    return line;
}

void ListEnvironmentVariables(std::vector<std::string>& list) {
    list.clear();
    char* block = GetEnvironmentStringsA();
    if (block) {
        try {
            for (const char* entry = block; *entry; entry += list.back().size() + 1)
                list.emplace_back(entry);
        } catch (...) {
            FreeEnvironmentStringsA(block);
            throw;
        }
        FreeEnvironmentStringsA(block);
    }
    for (std::string& line : list) {
        if (line.empty()) continue;
        OemToCharA(&line[0], &line[0]);
        line = EnvironmentLine(line);
    }
}

Tfenvvars::Tfenvvars(HWND owner, const std::wstring& mainCaption) {
    FormCreate(owner, mainCaption);
}

namespace {
// The window's texts hold Chinese: the font asks for its character set, so that the font mapper
// picks a face with Chinese glyphs whatever the system's code page.
const FontSpec FormFont = MakeFontSpec(L"MS Sans Serif", 11, false, false, GB2312_CHARSET);
const int ColumnWidths[2] = {184, 515}; // at 96 DPI

// The contrast a text needs against its background to be read (WCAG's level AA).
const double ReadableContrast = 4.5;

// A colour's relative luminance, from 0 (black) to 1 (white), as WCAG defines it.
double Luminance(COLORREF colour) {
    const BYTE channels[3] = {GetRValue(colour), GetGValue(colour), GetBValue(colour)};
    const double weights[3] = {0.2126, 0.7152, 0.0722};
    double sum = 0;
    for (int i = 0; i < 3; ++i) {
        double c = channels[i] / 255.0;
        c = c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        sum += weights[i] * c;
    }
    return sum;
}

// WCAG's contrast ratio of two colours, from 1 (the same) to 21 (black on white).
double ContrastRatio(COLORREF a, COLORREF b) {
    double la = Luminance(a), lb = Luminance(b);
    return la > lb ? (la + 0.05) / (lb + 0.05) : (lb + 0.05) / (la + 0.05);
}

// The tip in the system's hot-tracking colour where that reads on the button face, else in the
// window text colour (under some colour schemes the hot-tracking colour is a light grey).
COLORREF TipColour() {
    COLORREF hot = GetSysColor(COLOR_HOTLIGHT), face = GetSysColor(COLOR_BTNFACE);
    return ContrastRatio(hot, face) >= ReadableContrast ? hot : GetSysColor(COLOR_WINDOWTEXT);
}
} // namespace

void Tfenvvars::FormCreate(HWND owner, const std::wstring& mainCaption) {
    std::wstring caption = mainCaption + L" - " + VariablesCaption;
    CreateForm(L"Tfenvvars", caption, 720, 568,
               WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, WS_EX_DLGMODALFRAME, owner,
               owner, &FormFont);
    if (!Handle()) return;

    vleenvvars = AddControl(id_vleenvvars, WC_LISTVIEWW, L"",
                            WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS, 8, 8, 705,
                            521, nullptr, WS_EX_CLIENTEDGE);
    ListView_SetExtendedListViewStyle(vleenvvars, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
    AddColumns();
    ListEnvironmentVariables(lines);
    // Like the grid, the list starts with its first row current.
    if (FillRows() > 0)
        ListView_SetItemState(vleenvvars, 0, LVIS_SELECTED | LVIS_FOCUSED,
                              LVIS_SELECTED | LVIS_FOCUSED);

    ltip = AddLabel(id_ltip, TipText, 8, 540);
    bclose = AddControl(id_envbclose, L"BUTTON", CloseText, WS_TABSTOP | BS_PUSHBUTTON, 640, 536,
                        73, 25);
    activeControl = vleenvvars;
}

void Tfenvvars::AddColumns() {
    const wchar_t* titles[2] = {NameTitle, ValueTitle};
    for (int column = 0; column < 2; ++column) {
        LVCOLUMNW c = {};
        c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        c.pszText = const_cast<wchar_t*>(titles[column]);
        c.cx = Scaled(ColumnWidths[column]);
        c.iSubItem = column;
        SendMessageW(vleenvvars, LVM_INSERTCOLUMNW, column, reinterpret_cast<LPARAM>(&c));
    }
}

// The columns' widths follow the window's DPI.
void Tfenvvars::DpiChanged() {
    for (int column = 0; column < 2; ++column)
        SendMessageW(vleenvvars, LVM_SETCOLUMNWIDTH, column, Scaled(ColumnWidths[column]));
}

// One row per line, split at its first "=" into the two columns; the number of rows made.
int Tfenvvars::FillRows() {
    int row = 0;
    for (const std::string& line : lines) {
        size_t equals = line.find('=');
        std::string name = line.substr(0, equals);
        std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
        LVITEMA item = {};
        item.mask = LVIF_TEXT;
        item.iItem = row;
        item.pszText = const_cast<char*>(name.c_str());
        int at = static_cast<int>(
            SendMessageA(vleenvvars, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
        if (at < 0) continue;
        item.iItem = at;
        item.iSubItem = 1;
        item.pszText = const_cast<char*>(value.c_str());
        SendMessageA(vleenvvars, LVM_SETITEMTEXTA, at, reinterpret_cast<LPARAM>(&item));
        ++row;
    }
    return row;
}

int Tfenvvars::CurrentRow() const {
    return static_cast<int>(SendMessageA(vleenvvars, LVM_GETNEXTITEM, static_cast<WPARAM>(-1),
                                         LVNI_FOCUSED | LVNI_SELECTED));
}

std::string Tfenvvars::PickedName() const {
    int row = CurrentRow();
    if (row < 0) return std::string();
    char text[32768];
    LVITEMA item = {};
    item.iSubItem = 0;
    item.pszText = text;
    item.cchTextMax = sizeof text;
    int length = static_cast<int>(
        SendMessageA(vleenvvars, LVM_GETITEMTEXTA, row, reinterpret_cast<LPARAM>(&item)));
    return std::string(text, length > 0 ? static_cast<size_t>(length) : 0);
}

LRESULT Tfenvvars::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NOTIFY) {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        if (header->hwndFrom == vleenvvars && header->code == NM_DBLCLK) vleenvvarsDblClick();
        return 0;
    }
    if (message == WM_CTLCOLORSTATIC && reinterpret_cast<HWND>(lParam) == ltip) {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, TipColour());
        SetBkMode(dc, TRANSPARENT);
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    return tform::HandleMessage(message, wParam, lParam);
}

// A double-click picks only when the pointer stands on a data row, not on the titles or below
// the last row.
void Tfenvvars::vleenvvarsDblClick() {
    DWORD position = GetMessagePos();
    LVHITTESTINFO hit = {};
    hit.pt.x = static_cast<short>(LOWORD(position));
    hit.pt.y = static_cast<short>(HIWORD(position));
    ScreenToClient(vleenvvars, &hit.pt);
    int row = static_cast<int>(
        SendMessageA(vleenvvars, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    if (row >= 0 && (hit.flags & LVHT_ONITEM) && CurrentRow() >= 0) SetModalResult(ResultOk);
}

// Enter in the list picks its current row; it never reaches a button of the window.
bool Tfenvvars::vleenvvarsKeyDown(UINT key) {
    if (key != VK_RETURN) return false;
    if (CurrentRow() >= 0) SetModalResult(ResultOk);
    return true;
}

bool Tfenvvars::ControlKeyDown(HWND control, UINT key) {
    return control == vleenvvars && vleenvvarsKeyDown(key);
}

// Esc closes the window with the cancel result wherever the focus is.
bool Tfenvvars::FormKeyDown(UINT key) {
    if (key != VK_ESCAPE) return false;
    SetModalResult(ResultCancel);
    return true;
}

void Tfenvvars::Command(int id, int code, HWND) {
    if (id == id_envbclose && code == BN_CLICKED) bcloseClick();
}

void Tfenvvars::bcloseClick() {
    SetModalResult(ResultCancel);
}

} // namespace tv
