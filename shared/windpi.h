// The DPI a window is drawn at, for the programs that declare themselves DPI-aware (per monitor,
// with the system's DPI as the fallback, in their manifests). Each window is described at 96 DPI
// and drawn scaled by its own DPI; the system sends WM_DPICHANGED when that changes.
#ifndef WINDPI_H
#define WINDPI_H

#include <windows.h>

namespace windpi {

const UINT BaseDpi = 96;
const UINT DpiChangedMessage = 0x02E0; // WM_DPICHANGED

// A length of the 96-DPI description at dpi.
inline int Scale(int value, UINT dpi) {
    return MulDiv(value, static_cast<int>(dpi), static_cast<int>(BaseDpi));
}

// The window's DPI where the system tells it per window (Windows 10 1607 and later), else the
// screen's; window may be 0. The entry point is looked up rather than imported, so that the
// programs still start on older systems.
inline UINT WindowDpi(HWND window) {
    typedef UINT(WINAPI * DpiForWindow)(HWND);
    DpiForWindow forWindow = reinterpret_cast<DpiForWindow>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), "GetDpiForWindow")));
    UINT dpi = window && forWindow ? forWindow(window) : 0;
    if (dpi == 0) {
        HDC screen = GetDC(0);
        dpi = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSY));
        ReleaseDC(0, screen);
    }
    return dpi != 0 ? dpi : BaseDpi;
}

} // namespace windpi

#endif
