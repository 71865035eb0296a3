// sfxhead: the program at the head of every archive. It reads the payload behind its own image,
// extracts it (sfxextract does the work), shows a small progress window while it does, then opens
// the folder or runs the chosen program and cleans up after it. Every way out goes through
// Finish, whose exit status is 0, a Windows error code, or the launched program's exit code.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include "fileidentity.h"
#include "sfxextract.h"
#include "sfxhead_res.h"
#include "sfxlock.h"
#include "sfxprogress.h"
#include "sysdlls.h"
#include "u_translations.h"
#include "windpi.h"

namespace {

const wchar_t WindowClassName[] = L"tvsfxwindowclass";
// The window's layout is described at 96 DPI and drawn scaled by the window's DPI.
const int WindowWidth = 320, WindowHeight = 96;
const UINT BaseDpi = windpi::BaseDpi;

stub::ExtractRun g_run;
osfs::FileIdentity g_archiveIdentity; // of the archive file, for the self-delete helper
bool g_identityKnown = false;
stub::FolderLock g_folderLock; // held while this run works in its output folder
uint8_t LanguageIndex = 0;
HWND g_window = 0;
DWORD g_lastPump = 0; // GetTickCount of the last turn of the message queue
HFONT g_font = 0, g_smallFont = 0;
UINT g_dpi = BaseDpi;
wchar_t g_caption[128];
wchar_t g_init[64], g_wait[96]; // the two status lines of the row, as UTF-16
DWORD g_exitStatus = 0;         // the launched program's exit code, for the last Finish

bool Silent() {
    return g_run.reader.settings.SilentMode != 0;
}

// ---- progress window ----

int Scaled(int value) {
    return windpi::Scale(value, g_dpi);
}

// A row's bytes as UTF-16, converted from the row's own code page; a system without that code
// page gets its own ANSI code page's reading.
void RowText(const char* bytes, UINT codePage, wchar_t* out, int capacity) {
    if (MultiByteToWideChar(codePage, 0, bytes, -1, out, capacity) == 0 &&
        MultiByteToWideChar(CP_ACP, 0, bytes, -1, out, capacity) == 0)
        out[0] = 0;
}

// The system's text for code without the line ends and full stop behind it: a detail line or
// nothing follows.
void SystemText(DWORD code, char* out, uint32_t capacity) {
    uint32_t n = osfs::SystemMessage(code, out, capacity);
    while (n > 0 && (static_cast<uint8_t>(out[n - 1]) <= ' ' || out[n - 1] == '.'))
        --n;
    out[n] = 0;
}

// The caption at the top right in the small font (selected by the caller), then the two lines of
// text.
void PaintTexts(HDC dc) {
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    SIZE extent;
    int n = lstrlenW(g_caption);
    GetTextExtentPoint32W(dc, g_caption, n, &extent);
    TextOutW(dc, Scaled(WindowWidth - 8) - extent.cx, Scaled(4), g_caption, n);

    SelectObject(dc, g_font);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    TextOutW(dc, Scaled(16), Scaled(12), g_init, lstrlenW(g_init));
    TextOutW(dc, Scaled(16), Scaled(32), g_wait, lstrlenW(g_wait));
}

// The window's edge, the bar's well and the bar with its percentage.
void PaintBar(HDC dc) {
    stub::BarView bar = stub::ComputeBar(g_run.DoneSize, g_run.TotalSize);
    SIZE extent;
    int n = lstrlenA(bar.percent);
    GetTextExtentPoint32A(dc, bar.percent, n, &extent);
    int x = (Scaled(stub::BarWidth) - extent.cx) / 2 + Scaled(stub::BarLeft);
    int y = Scaled(62);

    RECT r = {0, 0, Scaled(WindowWidth), Scaled(WindowHeight)};
    DrawEdge(dc, &r, EDGE_RAISED, BF_RECT);
    int left = Scaled(stub::BarLeft), top = Scaled(stub::BarTop);
    int right = Scaled(stub::BarRight), bottom = Scaled(stub::BarBottom), end = Scaled(bar.end);
    RECT well = {left - 2, top - 2, right + 2, bottom + 2};
    DrawEdge(dc, &well, EDGE_SUNKEN, BF_RECT);

    // The same centred text twice, clipped to each half, so it changes colour at the bar's end.
    RECT filled = {left, top, end, bottom};
    SetBkColor(dc, GetSysColor(COLOR_ACTIVECAPTION));
    SetTextColor(dc, GetSysColor(COLOR_WINDOW));
    ExtTextOutA(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &filled, bar.percent, n, 0);
    RECT empty = {end, top, right, bottom};
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    SetTextColor(dc, GetSysColor(COLOR_ACTIVECAPTION));
    ExtTextOutA(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &empty, bar.percent, n, 0);
}

void PaintProgressWindow() {
    if (Silent() || !g_window) return;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(g_window, &ps);
    HGDIOBJ oldFont = SelectObject(dc, g_smallFont);
    PaintTexts(dc);
    PaintBar(dc);
    SelectObject(dc, oldFont);
    EndPaint(g_window, &ps);
}

// A font of the window's DPI; the status lines' font asks for the character set of the row's code
// page, so that the font mapper picks a face that has the row's script.
HFONT MakeFont(int height, BYTE charset) {
    return CreateFontW(Scaled(height), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, charset,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH,
                       L"MS Sans Serif");
}

void MakeFonts() {
    if (g_font) DeleteObject(g_font);
    if (g_smallFont) DeleteObject(g_smallFont);
    CHARSETINFO info;
    UINT_PTR codePage = stub::CodePages[LanguageIndex];
    BYTE charset = DEFAULT_CHARSET;
    if (TranslateCharsetInfo(reinterpret_cast<DWORD*>(codePage), &info, TCI_SRCCODEPAGE))
        charset = static_cast<BYTE>(info.ciCharset);
    g_font = MakeFont(16, charset);
    g_smallFont = MakeFont(10, DEFAULT_CHARSET);
}

// Size and place for the DPI: centred on the screen.
void PlaceWindow() {
    int width = Scaled(WindowWidth), height = Scaled(WindowHeight);
    SetWindowPos(g_window, 0, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

// The window moved to a display of another DPI (or the DPI changed): fonts and size follow, at
// the place the system suggests.
void DpiChanged(WPARAM wParam, LPARAM lParam) {
    g_dpi = HIWORD(wParam) != 0 ? HIWORD(wParam) : BaseDpi;
    MakeFonts();
    const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
    if (suggested)
        SetWindowPos(g_window, 0, suggested->left, suggested->top, Scaled(WindowWidth),
                     Scaled(WindowHeight), SWP_NOZORDER | SWP_NOACTIVATE);
    else
        PlaceWindow();
    InvalidateRect(g_window, 0, TRUE);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT:
        PaintProgressWindow();
        return 0;
    case WM_CLOSE:
        return 0; // the user cannot close it while the work goes on
    case windpi::DpiChangedMessage:
        if (window == g_window) DpiChanged(wParam, lParam);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

// The two status lines of the row, and the same as the window's text (it has no title bar to
// show it; it is what a screen reader reads out).
void PrepareTexts() {
    const UINT codePage = stub::CodePages[LanguageIndex];
    RowText(stub::InitTexts[LanguageIndex], codePage, g_init, 64);
    RowText(stub::WaitTexts[LanguageIndex], codePage, g_wait, 96 - 3);
    lstrcatW(g_wait, L"...");
}

void SetAccessibleText() {
    wchar_t text[64 + 96 + 2];
    lstrcpyW(text, g_init);
    lstrcatW(text, L"\n");
    lstrcatW(text, g_wait);
    SetWindowTextW(g_window, text);
}

void CreateProgressWindow() {
    if (Silent()) return;
    HINSTANCE instance = GetModuleHandleA(0);
    if (LoadStringW(instance, SFX_CAPTION_STRING, g_caption, 128) <= 0) g_caption[0] = 0;
    PrepareTexts();
    WNDCLASSEXW wc;
    ZeroMemory(&wc, sizeof wc);
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = WindowClassName;
    RegisterClassExW(&wc);
    g_dpi = windpi::WindowDpi(0);
    int width = Scaled(WindowWidth), height = Scaled(WindowHeight);
    int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    g_window = CreateWindowExW(WS_EX_TOOLWINDOW, WindowClassName, L"", WS_POPUP | WS_VISIBLE, x, y,
                               width, height, 0, 0, instance, 0);
    if (!g_window) return;
    // Its own display may differ from the system's DPI.
    UINT dpi = windpi::WindowDpi(g_window);
    if (dpi != g_dpi) {
        g_dpi = dpi;
        PlaceWindow();
    }
    MakeFonts();
    SetAccessibleText();
}

void DestroyProgressWindow() {
    if (g_window) DestroyWindow(g_window);
    if (g_font) DeleteObject(g_font);
    if (g_smallFont) DeleteObject(g_smallFont);
    g_window = 0;
    g_font = g_smallFont = 0;
}

void PumpMessages() {
    MSG msg;
    while (PeekMessageW(&msg, 0, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
    g_lastPump = GetTickCount();
}

void RefreshProgress() {
    if (Silent() || !g_window) return;
    RECT bar = {Scaled(stub::BarLeft), Scaled(stub::BarTop), Scaled(stub::BarRight),
                Scaled(stub::BarBottom)};
    InvalidateRect(g_window, &bar, FALSE);
    PaintProgressWindow(); // at once, not only at the next turn of the queue
}

void PickLanguage() {
    LanguageIndex = stub::LanguageIndexFor(GetSystemDefaultLangID());
}

// ---- the environment of the portable extraction ----

bool EnvTempPath(void*, char* out, size_t capacity) {
    DWORD n = GetTempPathA(static_cast<DWORD>(capacity), out);
    return n > 0 && n < capacity;
}

bool EnvShellFolder(void*, int csidl, char* out, size_t capacity) {
    LPITEMIDLIST items = 0;
    if (SHGetSpecialFolderLocation(0, csidl, &items) != S_OK || !items) return false;
    char path[MAX_PATH];
    BOOL ok = SHGetPathFromIDListA(items, path);
    ILFree(items);
    if (!ok || static_cast<size_t>(lstrlenA(path)) + 1 > capacity) return false;
    lstrcpyA(out, path);
    return true;
}

bool EnvCurrentFolder(void*, char* out, size_t capacity) {
    DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(capacity), out);
    return n > 0 && n < capacity;
}

bool EnvExpandVariables(void*, const char* text, char* out, size_t capacity) {
    DWORD n = ExpandEnvironmentStringsA(text, out, static_cast<DWORD>(capacity));
    return n > 0 && n <= capacity;
}

void EnvRefreshProgress(void*) {
    RefreshProgress();
}
// The extraction's turns of the message queue. Without a window nothing waits in it (a silent
// run, or a window that could not be made), and each look into it is a request to the system
// (under Wine, one to its server) for every entry and block. With the window, a turn once
// PumpIntervalMs have passed answers it as soon as a person can tell.
const DWORD PumpIntervalMs = 40;
void EnvPumpMessages(void*) {
    if (!g_window || GetTickCount() - g_lastPump < PumpIntervalMs) return;
    PumpMessages();
}

// ---- one run at a time in a folder ----

// While it waits for another run to end, the run's status line says the folder is in use.
void ShowWaiting(bool waiting) {
    if (Silent() || !g_window) return;
    if (waiting) {
        char text[96];
        SystemText(sfx::ErrorFolderInUse, text, sizeof text);
        RowText(text, CP_ACP, g_wait, 96);
    } else {
        PrepareTexts();
    }
    SetAccessibleText();
    InvalidateRect(g_window, 0, TRUE);
}

const stub::LockWait LockWaitOfWindow = {ShowWaiting, PumpMessages};

stub::Code FolderInUse() {
    CopyMemory(g_run.detail, g_run.OutputFolder, stub::PathCapacity);
    return sfx::ErrorFolderInUse;
}

// Makes the output folder and takes its lock, so that a second run into the same folder waits
// until the first has ended (its program, its clean-up) and never writes over or removes the
// first one's files. A run started from the program of a run that holds the folder, or one that
// finds the lock abandoned (its run was ended while its program may still work there), takes a
// temp folder of its own in the temp folder mode; in the others the first ends at once with
// ErrorFolderInUse and the second goes on. A lock met abandoned is never let go, so the next run
// finds it so too. Without a lock the run goes on as it would.
stub::Code TakeOutputFolder() {
    const bool temp = stub::InTempFolder(g_run);
    uint32_t variant = 0;
    for (;;) {
        stub::Code code = stub::PrepareOutputFolder(g_run);
        if (code != 0) return code;
        stub::LockResult r =
            stub::TakeFolderLock(g_folderLock, g_run.OutputFolder, variant == 0, LockWaitOfWindow);
        if (r == stub::LockMoved) continue;
        if (r == stub::LockTaken || r == stub::LockNone || (r == stub::LockAbandoned && !temp))
            return 0;
        if (!temp) return FolderInUse();
        if (r == stub::LockAbandoned) { // held to the end; a run from below must not wait for it
            stub::PassOnFolderLock(g_folderLock);
            stub::ReleaseFolderLock(g_folderLock);
        }
        if (++variant > sfx::TempFolderVariants ||
            !stub::GetTempFolderVariant(g_run, variant, g_run.OutputFolder))
            return FolderInUse();
    }
}

// ---- the way out ----

// The helper learns which file the archive is from its environment, and deletes the file at the
// archive's path only while it is still that one.
void RememberArchiveIdentity() {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(static_cast<HANDLE>(g_run.reader.archive), &info)) return;
    g_archiveIdentity.volume = info.dwVolumeSerialNumber;
    g_archiveIdentity.index =
        (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    g_identityKnown = true;
}

void StartHelper() {
    if (!g_identityKnown) return; // the helper would delete nothing
    char identity[sfx::FileIdentityTextLength + 1];
    sfx::FormatFileIdentity(g_archiveIdentity, identity);
    SetEnvironmentVariableA(sfx::SelfDeleteIdentityVariable, identity);
    char parameters[stub::PathCapacity + 2];
    parameters[0] = '"';
    lstrcpynA(parameters + 1, g_run.OwnPath, stub::PathCapacity);
    lstrcatA(parameters, "\"");
    ShellExecuteA(0, "open", g_run.HelperPath, parameters, 0, SW_HIDE);
    MoveFileExA(g_run.HelperPath, 0, MOVEFILE_DELAY_UNTIL_REBOOT);
}

// The system's text for code with the detail in place of its first "%1", or after it.
void ShowError(const char* text, DWORD code) {
    char message[256];
    SystemText(code, message, sizeof message);

    char box[sizeof message + stub::DetailCapacity + 8];
    const char* insert = 0;
    for (const char* p = message; *p; ++p)
        if (p[0] == '%' && p[1] == '1') {
            insert = p;
            break;
        }
    if (insert) {
        size_t before = static_cast<size_t>(insert - message);
        lstrcpynA(box, message, static_cast<int>(before + 1));
        lstrcatA(box, text);
        lstrcatA(box, insert + 2);
    } else {
        lstrcpyA(box, message);
        lstrcatA(box, "\r\n\r\n");
        lstrcatA(box, text);
    }
    MessageBoxA(0, box, 0, MB_ICONERROR);
}

__attribute__((noreturn)) void Finish(const char* text, DWORD code) {
    stub::CloseArchive(g_run);
    if (code != 0 && !Silent()) {
        ShowError(text, code);
        DestroyProgressWindow(); // stays on screen behind the box until it is answered
    }
    stub::CleanUp(g_run, code);
    stub::ReleaseFolderLock(g_folderLock);
    // The files were extracted and the program ran without the helper, whose copy had no free
    // name: the archive stays, and the user learns why.
    if (g_run.HelperRefused != 0 && g_run.HelperPath[0] != 0) {
        if (!Silent()) ShowError(g_run.HelperPath, g_run.HelperRefused);
    } else if (g_run.HelperPath[0] != 0) {
        StartHelper();
    }
    ExitProcess(code != 0 ? code : g_exitStatus);
}

// What the shell's SE_ERR_ result of a failed launch tells, mostly as the Windows code of the same
// number.
DWORD ShellResultCode(const SHELLEXECUTEINFOA& launch) {
    UINT_PTR result = reinterpret_cast<UINT_PTR>(launch.hInstApp);
    switch (result) {
    case SE_ERR_NOASSOC:
    case SE_ERR_ASSOCINCOMPLETE:
        return ERROR_NO_ASSOCIATION;
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY:
        return ERROR_DDE_FAIL;
    case SE_ERR_SHARE:
        return ERROR_SHARING_VIOLATION;
    case SE_ERR_DLLNOTFOUND:
        return ERROR_DLL_NOT_FOUND;
    default:
        return result >= 1 && result < 32 ? static_cast<DWORD>(result) : ERROR_GEN_FAILURE;
    }
}

// The code of a failed launch. After the shell has shown its own error dialog the last error may
// be 0, which must not end the run as a success: the shell's result then tells what went wrong.
DWORD LaunchFailure(const SHELLEXECUTEINFOA& launch) {
    return sfx::LastErrorOr(ShellResultCode(launch));
}

void PostExtraction() {
    const sfx::SfxHeader& s = g_run.reader.settings;
    if (s.ExtractionMode == sfx::ModeExtractOnly) {
        if (s.OpenFolder) ShellExecuteA(0, "explore", g_run.OutputFolder, 0, 0, SW_SHOWNORMAL);
        Finish("", 0);
    }
    if (s.ExtractionMode != sfx::ModeExtractAndRun) Finish("", 0);

    if (g_run.ExecutablePath[0] == 0) Finish(g_run.OwnPath, sfx::ErrorNoExecutable);
    g_exitStatus = 0;
    // The field holds a terminator when the maker wrote it; a damaged one still ends here.
    char parameters[sfx::CmdParametersField + 1];
    CopyMemory(parameters, s.CmdParameters, sfx::CmdParametersField);
    parameters[sfx::CmdParametersField] = 0;
    SHELLEXECUTEINFOA launch;
    ZeroMemory(&launch, sizeof launch);
    launch.cbSize = sizeof launch;
    launch.fMask = SEE_MASK_NOCLOSEPROCESS;
    launch.lpFile = g_run.ExecutablePath;
    launch.lpParameters = parameters;
    launch.lpDirectory = g_run.OutputFolder;
    launch.nShow = SW_SHOWNORMAL;
    stub::PassOnFolderLock(g_folderLock); // the program may start this archive again
    if (!ShellExecuteExA(&launch)) Finish(g_run.ExecutablePath, LaunchFailure(launch));
    // A file handed to a program that was already running gives no process: nothing to wait for.
    if (launch.hProcess) {
        stub::LendFolderLock(g_folderLock, launch.hProcess);
        WaitForSingleObject(launch.hProcess, INFINITE);
        DWORD exitCode = 0;
        if (GetExitCodeProcess(launch.hProcess, &exitCode)) g_exitStatus = exitCode;
        CloseHandle(launch.hProcess);
    }
    Finish("", 0);
}

} // namespace

// The program starts here, without the C run-time's start-up code: the stub has no global
// constructors, reads no arguments and always ends through ExitProcess, so it needs none of it
// (its few memory and string functions are its own, in crtlite.cpp). Its first act narrows the
// DLL search to the system folder, before anything can load a DLL.
extern "C" void WinMainCRTStartup() {
    sysdlls::RestrictSearch();
    sysdlls::PreloadForWindows();
    stub::ExtractEnvironment env = {0,
                                    EnvTempPath,
                                    EnvShellFolder,
                                    EnvCurrentFolder,
                                    EnvExpandVariables,
                                    EnvRefreshProgress,
                                    EnvPumpMessages,
                                    0};
    stub::InitRun(g_run, env);

    char own[stub::PathCapacity];
    DWORD n = GetModuleFileNameA(0, own, sizeof own);
    if (n == 0 || n >= sizeof own) Finish("", sfx::LastErrorOr(sfx::ErrorPathTooLong));

    stub::Code code = stub::OpenArchive(g_run, own);
    if (code != 0) Finish(g_run.detail, code);
    RememberArchiveIdentity();

    PickLanguage();
    CreateProgressWindow();
    PumpMessages();

    code = stub::ScanPass(g_run);
    if (code != 0) Finish(g_run.detail, code);
    stub::ResolveOutputFolder(g_run);
    code = TakeOutputFolder();
    if (code != 0) Finish(g_run.detail, code);
    code = stub::ExtractPass(g_run);
    if (code != 0) Finish(g_run.detail, code);
    stub::CloseArchive(g_run);

    if (!Silent()) DestroyProgressWindow();
    PostExtraction();
}
