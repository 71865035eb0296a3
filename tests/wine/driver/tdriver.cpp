// Windows-side test driver: one command per run, called by the Python harness through Wine.
// It finds windows and message boxes of other processes on the same desktop, reads their texts,
// places and states, and presses buttons or sends keys, so that the tests can act as a user. It
// also tells a file's identity on its volume and waits for processes to end.
//
// Output is one JSON object on stdout. Every text a window holds is given twice: "<name>" as the
// hex of its ANSI bytes (what the program put there, in the code page of the locale the driver
// runs under), and "<name>_u" as UTF-8 for reading. Exit status: 0 done, 1 not found / timed out /
// failed, 2 bad usage.
//
// Text arguments are taken as typed (Unicode), or as raw ANSI bytes when written "hex:4142...".
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------- output

// With TDRIVER_TRACE set, each step that may wait on another process is logged to stderr.
void Trace(const char* what, long long a = 0, long long b = 0) {
    static bool on = getenv("TDRIVER_TRACE") != nullptr;
    if (!on) return;
    fprintf(stderr, "[%lu] %s %lld %lld\n", GetTickCount(), what, a, b);
    fflush(stderr);
}

struct Json {
    std::string s;
    bool first = true;

    void Sep() {
        if (!first) s += ",";
        first = false;
    }
    void Key(const char* k) {
        Sep();
        s += "\"";
        s += k;
        s += "\":";
        first = true; // the value that follows needs no separator
    }
    void Open() {
        Sep();
        s += "{";
        first = true;
    }
    void Close() {
        s += "}";
        first = false;
    }
    void OpenArray() {
        Sep();
        s += "[";
        first = true;
    }
    void CloseArray() {
        s += "]";
        first = false;
    }
    void Num(long long v) {
        Sep();
        s += std::to_string(v);
    }
    void Bool(bool v) {
        Sep();
        s += v ? "true" : "false";
    }
    void Null() {
        Sep();
        s += "null";
    }
    void Str(const std::string& utf8) {
        Sep();
        s += "\"";
        for (unsigned char c : utf8) {
            if (c == '"' || c == '\\') {
                s += '\\';
                s += (char)c;
            } else if (c < 0x20) {
                char buf[8];
                snprintf(buf, sizeof buf, "\\u%04x", c);
                s += buf;
            } else {
                s += (char)c;
            }
        }
        s += "\"";
    }
    void Hex(const std::string& bytes) {
        static const char digits[] = "0123456789abcdef";
        std::string h;
        for (unsigned char c : bytes) {
            h += digits[c >> 4];
            h += digits[c & 15];
        }
        Str(h);
    }
    void KeyNum(const char* k, long long v) {
        Key(k);
        Num(v);
    }
    void KeyBool(const char* k, bool v) {
        Key(k);
        Bool(v);
    }
    void KeyStr(const char* k, const std::string& v) {
        Key(k);
        Str(v);
    }
    void KeyRect(const char* k, const RECT& r) {
        Key(k);
        OpenArray();
        Num(r.left);
        Num(r.top);
        Num(r.right);
        Num(r.bottom);
        CloseArray();
    }
};

void Emit(const Json& j) {
    std::string line = j.s + "\n";
    fwrite(line.data(), 1, line.size(), stdout);
    fflush(stdout);
}

int Fail(const char* what) {
    Json j;
    j.Open();
    j.KeyBool("ok", false);
    j.KeyStr("error", what);
    j.Close();
    Emit(j);
    return 1;
}

std::string ToUtf8(const std::wstring& w) {
    if (w.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring AnsiToWide(const std::string& a) {
    if (a.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_ACP, 0, a.data(), (int)a.size(), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_ACP, 0, a.data(), (int)a.size(), &out[0], n);
    return out;
}

// A text argument: "hex:..." gives raw ANSI bytes, anything else is taken as typed.
std::wstring TextArg(const std::wstring& arg) {
    if (arg.compare(0, 4, L"hex:") != 0) return arg;
    std::string bytes;
    for (size_t i = 4; i + 1 < arg.size(); i += 2) {
        wchar_t pair[3] = {arg[i], arg[i + 1], 0};
        bytes += (char)wcstoul(pair, nullptr, 16);
    }
    return AnsiToWide(bytes);
}

// ---------------------------------------------------------------- reading windows

const UINT kTimeout = 3000; // ms for a message to another process

// Threads that let a message time out during this run. A busy program (a build between two
// message-loop turns) would otherwise hold up every further message for the full timeout, and a
// command that reads many controls would take minutes; its later messages fail at once instead.
std::vector<DWORD> busyThreads;

template <typename Send> BOOL AskThread(HWND h, Send send) {
    DWORD tid = GetWindowThreadProcessId(h, nullptr);
    for (DWORD t : busyThreads)
        if (t == tid) return FALSE;
    Trace("ask", (long long)(uintptr_t)h, tid);
    BOOL ok = send();
    Trace(ok ? "answered" : "no answer", (long long)(uintptr_t)h, GetLastError());
    if (!ok && GetLastError() != ERROR_INVALID_WINDOW_HANDLE) busyThreads.push_back(tid);
    return ok;
}

BOOL AskW(HWND h, UINT msg, WPARAM wp, LPARAM lp, UINT flags, UINT timeout, PDWORD_PTR r) {
    return AskThread(h,
                     [&] { return SendMessageTimeoutW(h, msg, wp, lp, flags, timeout, r) != 0; });
}

// Text of a window of any process, through WM_GETTEXT (which Windows marshals across processes,
// so edit controls give their contents too).
std::wstring WindowTextW(HWND h) {
    DWORD_PTR len = 0;
    if (!AskW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kTimeout, &len)) return std::wstring();
    std::vector<wchar_t> buf(len + 2, L'\0');
    DWORD_PTR got = 0;
    if (!AskW(h, WM_GETTEXT, buf.size(), (LPARAM)buf.data(), SMTO_ABORTIFHUNG, kTimeout, &got))
        return std::wstring();
    return std::wstring(buf.data(), wcsnlen(buf.data(), buf.size()));
}

// Texts are read as Unicode and given as ANSI bytes with this process's code page: windows keep
// their texts as Unicode made from the program's ANSI bytes with the same code page, so that gives
// those bytes back. (ANSI messages are not sent across processes: under Wine their conversion
// ignores the timeout and waits for a busy program.)
std::string WideToAnsi(const std::wstring& w) {
    if (w.empty()) return std::string();
    int n = WideCharToMultiByte(CP_ACP, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_ACP, 0, w.data(), (int)w.size(), &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring ClassOf(HWND h) {
    wchar_t buf[256] = {0};
    GetClassNameW(h, buf, 255);
    return buf;
}

void KeyText(Json& j, const char* key, HWND h) {
    std::string k = key;
    std::wstring text = WindowTextW(h);
    j.Key(key);
    j.Hex(WideToAnsi(text));
    j.KeyStr((k + "_u").c_str(), ToUtf8(text));
}

// Rectangle of a window relative to the client area of its parent (screen for top-level ones).
RECT RectInParent(HWND h) {
    RECT r;
    GetWindowRect(h, &r);
    HWND parent = (GetWindowLongW(h, GWL_STYLE) & WS_CHILD) ? GetParent(h) : nullptr;
    if (parent) MapWindowPoints(HWND_DESKTOP, parent, (POINT*)&r, 2);
    return r;
}

// Client rectangle in screen coordinates.
RECT ClientOnScreen(HWND h) {
    RECT r;
    GetClientRect(h, &r);
    MapWindowPoints(h, HWND_DESKTOP, (POINT*)&r, 2);
    return r;
}

bool IsButtonClass(HWND h) {
    return _wcsicmp(ClassOf(h).c_str(), L"Button") == 0;
}

// The kind of a standard button from its style, and its check state where it has one.
const char* ButtonKind(LONG style) {
    switch (style & BS_TYPEMASK) {
    case BS_PUSHBUTTON:
    case BS_DEFPUSHBUTTON:
        return "push";
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_3STATE:
    case BS_AUTO3STATE:
        return "check";
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
        return "radio";
    case BS_GROUPBOX:
        return "group";
    default:
        return "other";
    }
}

void WindowFields(Json& j, HWND h) {
    DWORD pid = 0;
    DWORD tid = GetWindowThreadProcessId(h, &pid);
    LONG style = GetWindowLongW(h, GWL_STYLE);
    j.KeyNum("hwnd", (long long)(uintptr_t)h);
    j.KeyStr("class", ToUtf8(ClassOf(h)));
    KeyText(j, "text", h);
    j.KeyNum("pid", pid);
    j.KeyNum("tid", tid);
    j.KeyNum("style", (unsigned long)style);
    j.KeyNum("exstyle", (unsigned long)GetWindowLongW(h, GWL_EXSTYLE));
    j.KeyBool("visible", IsWindowVisible(h) != 0);
    j.KeyBool("enabled", IsWindowEnabled(h) != 0);
    j.KeyRect("rect", RectInParent(h));
    j.KeyRect("client", ClientOnScreen(h));
    RECT cr;
    GetClientRect(h, &cr);
    j.KeyNum("client_width", cr.right);
    j.KeyNum("client_height", cr.bottom);
    j.KeyNum("owner", (long long)(uintptr_t)GetWindow(h, GW_OWNER));
    if (style & WS_CHILD) {
        j.KeyNum("id", GetDlgCtrlID(h));
        j.KeyNum("parent", (long long)(uintptr_t)GetParent(h));
    }
    if (IsButtonClass(h)) {
        j.KeyStr("kind", ButtonKind(style));
        DWORD_PTR check = 0;
        AskW(h, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, kTimeout, &check);
        j.KeyNum("checked", (long long)check);
        j.KeyBool("default", (style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
    }
    GUITHREADINFO gi = {sizeof gi};
    if (GetGUIThreadInfo(tid, &gi)) j.KeyBool("focused", gi.hwndFocus == h);
}

struct TopQuery {
    std::wstring cls;   // empty: any
    std::wstring title; // empty: any; ending in '*': prefix
    DWORD pid = 0;      // 0: any
    bool visibleOnly = true;
    std::vector<HWND> found;
};

bool TitleMatches(const std::wstring& pattern, const std::wstring& title) {
    if (pattern.empty()) return true;
    if (pattern.back() == L'*')
        return title.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return title == pattern;
}

BOOL CALLBACK CollectTop(HWND h, LPARAM lp) {
    TopQuery* q = (TopQuery*)lp;
    if (q->visibleOnly && !IsWindowVisible(h)) return TRUE;
    if (!q->cls.empty() && ClassOf(h) != q->cls) return TRUE;
    if (q->pid) {
        DWORD pid = 0;
        GetWindowThreadProcessId(h, &pid);
        if (pid != q->pid) return TRUE;
    }
    if (!q->title.empty()) {
        wchar_t buf[1024] = {0};
        GetWindowTextW(h, buf, 1023);
        if (!TitleMatches(q->title, buf)) return TRUE;
    }
    q->found.push_back(h);
    return TRUE;
}

std::vector<HWND> TopWindows(TopQuery& q) {
    q.found.clear();
    EnumWindows(CollectTop, (LPARAM)&q);
    return q.found;
}

struct ChildList {
    std::vector<HWND> all;
};

BOOL CALLBACK CollectChild(HWND h, LPARAM lp) {
    ((ChildList*)lp)->all.push_back(h);
    return TRUE;
}

// Every descendant, in the order Windows keeps them (parents before their children).
std::vector<HWND> Descendants(HWND top) {
    ChildList list;
    EnumChildWindows(top, CollectChild, (LPARAM)&list);
    return list.all;
}

int Depth(HWND h, HWND top) {
    int d = 0;
    while (h && h != top) {
        h = GetParent(h);
        d++;
    }
    return d;
}

// ---------------------------------------------------------------- message boxes

bool VisibleButton(HWND h) {
    return IsButtonClass(h) && IsWindowVisible(h);
}

// A box is ready once it is visible and shows its buttons (it is filled before it is shown).
bool BoxReady(HWND box) {
    for (HWND c : Descendants(box))
        if (VisibleButton(c)) return true;
    return false;
}

// The box to work with: a visible top-level dialog window; an enabled one (the box on top)
// is preferred over one that a box of its own has disabled.
HWND FindBox(DWORD pid) {
    TopQuery q;
    q.cls = L"#32770";
    q.pid = pid;
    HWND pick = nullptr;
    for (HWND h : TopWindows(q)) {
        if (!BoxReady(h)) continue;
        if (IsWindowEnabled(h)) return h;
        if (!pick) pick = h;
    }
    return pick;
}

HWND WaitBox(DWORD timeoutMs, DWORD pid) {
    DWORD start = GetTickCount();
    for (;;) {
        HWND h = FindBox(pid);
        if (h) return h;
        if (GetTickCount() - start >= timeoutMs) return nullptr;
        Sleep(40);
    }
}

// Which of the system's four message-box icons a box shows, judged from the pixels on screen:
// each candidate is drawn on the box's own background and compared with what the icon control
// shows. Icon handles cannot be compared, since they belong to the other process.
struct IconGuess {
    const char* name = "none";
    long long score = -1;
};

IconGuess GuessIcon(HWND iconControl) {
    Trace("icon", (long long)(uintptr_t)iconControl);
    IconGuess g;
    RECT r;
    GetWindowRect(iconControl, &r);
    int w = r.right - r.left, hgt = r.bottom - r.top;
    if (w <= 0 || hgt <= 0 || w > 256 || hgt > 256) return g;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -hgt;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* shotBits = nullptr;
    void* drawBits = nullptr;
    HBITMAP shot = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &shotBits, nullptr, 0);
    HBITMAP draw = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &drawBits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, shot);
    BitBlt(mem, 0, 0, w, hgt, screen, r.left, r.top, SRCCOPY);
    GdiFlush();
    const DWORD* sp = (const DWORD*)shotBits;
    DWORD bg = sp[0];
    bool uniform = true;
    for (int i = 0; i < w * hgt; i++)
        if (sp[i] != bg) uniform = false;
    if (!uniform) {
        struct {
            LPCWSTR id;
            const char* name;
        } kinds[] = {{IDI_HAND, "error"},
                     {IDI_QUESTION, "question"},
                     {IDI_EXCLAMATION, "warning"},
                     {IDI_ASTERISK, "information"}};
        HBRUSH brush = CreateSolidBrush(RGB((bg >> 16) & 255, (bg >> 8) & 255, bg & 255));
        for (auto& k : kinds) {
            HICON icon = LoadIconW(nullptr, k.id);
            SelectObject(mem, draw);
            RECT all = {0, 0, w, hgt};
            FillRect(mem, &all, brush);
            DrawIconEx(mem, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL);
            GdiFlush();
            const DWORD* dp = (const DWORD*)drawBits;
            long long score = 0;
            for (int i = 0; i < w * hgt; i++)
                for (int sh = 0; sh < 24; sh += 8)
                    score += abs((int)((sp[i] >> sh) & 255) - (int)((dp[i] >> sh) & 255));
            if (g.score < 0 || score < g.score) {
                g.score = score;
                g.name = k.name;
            }
        }
        DeleteObject(brush);
    }
    SelectObject(mem, old);
    DeleteObject(shot);
    DeleteObject(draw);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return g;
}

HWND BoxIconControl(HWND box) {
    for (HWND c : Descendants(box)) {
        if (_wcsicmp(ClassOf(c).c_str(), L"Static") != 0 || !IsWindowVisible(c)) continue;
        if ((GetWindowLongW(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) return c;
    }
    return nullptr;
}

struct IconJob {
    HWND control;
    IconGuess guess;
};

DWORD WINAPI IconThread(void* param) {
    IconJob* job = (IconJob*)param;
    // The icon is painted just after the box shows; give it a moment if the area is blank.
    for (int i = 0; i < 25 && job->guess.score < 0; i++) {
        job->guess = GuessIcon(job->control);
        if (job->guess.score < 0) Sleep(40);
    }
    return 0;
}

// Reading the screen can wait for the desktop process (for example while Wine restarts it), so
// the guess runs on a thread of its own and gives up after a few seconds: "unknown" then.
bool iconThreadStuck = false;

IconGuess BoundedIconGuess(HWND control) {
    IconGuess none;
    if (!control) return none;
    static IconJob job; // outlives a stuck thread
    job.control = control;
    job.guess = IconGuess();
    HANDLE t = CreateThread(nullptr, 0, IconThread, &job, 0, nullptr);
    if (!t) return none;
    if (WaitForSingleObject(t, 5000) != WAIT_OBJECT_0) {
        iconThreadStuck = true;
        Trace("icon guess gave up");
        IconGuess unknown;
        unknown.name = "unknown";
        return unknown;
    }
    CloseHandle(t);
    return job.guess;
}

void BoxFields(Json& j, HWND box) {
    DWORD pid = 0;
    GetWindowThreadProcessId(box, &pid);
    j.KeyBool("ok", true);
    j.KeyBool("found", true);
    j.KeyNum("hwnd", (long long)(uintptr_t)box);
    j.KeyNum("pid", pid);
    KeyText(j, "caption", box);
    // The message is the text of the box's static controls that are not its icon.
    std::wstring textW;
    for (HWND c : Descendants(box)) {
        if (_wcsicmp(ClassOf(c).c_str(), L"Static") != 0) continue;
        if ((GetWindowLongW(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) continue;
        std::wstring t = WindowTextW(c);
        if (t.empty()) continue;
        if (!textW.empty()) textW += L"\n";
        textW += t;
    }
    j.Key("text");
    j.Hex(WideToAnsi(textW));
    j.KeyStr("text_u", ToUtf8(textW));
    DWORD_PTR defid = 0;
    AskW(box, DM_GETDEFID, 0, 0, SMTO_ABORTIFHUNG, kTimeout, &defid);
    j.KeyNum("defid", HIWORD(defid) == DC_HASDEFID ? LOWORD(defid) : 0);
    DWORD tid = GetWindowThreadProcessId(box, nullptr);
    GUITHREADINFO gi = {sizeof gi};
    GetGUIThreadInfo(tid, &gi);
    j.KeyNum("focus_id", gi.hwndFocus ? GetDlgCtrlID(gi.hwndFocus) : 0);
    j.Key("buttons");
    j.OpenArray();
    for (HWND c : Descendants(box)) {
        if (!VisibleButton(c)) continue;
        j.Open();
        j.KeyNum("id", GetDlgCtrlID(c));
        KeyText(j, "text", c);
        j.KeyBool("default", (GetWindowLongW(c, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
        j.KeyBool("focused", gi.hwndFocus == c);
        j.Close();
    }
    j.CloseArray();
    IconGuess g = BoundedIconGuess(BoxIconControl(box));
    j.KeyStr("icon", g.name);
    j.KeyNum("icon_score", g.score);
}

int ButtonId(const std::wstring& name) {
    static const struct {
        const wchar_t* name;
        int id;
    } names[] = {{L"ok", IDOK},       {L"cancel", IDCANCEL}, {L"abort", IDABORT},
                 {L"retry", IDRETRY}, {L"ignore", IDIGNORE}, {L"yes", IDYES},
                 {L"no", IDNO},       {L"close", IDCLOSE},   {L"help", IDHELP}};
    for (auto& n : names)
        if (_wcsicmp(n.name, name.c_str()) == 0) return n.id;
    return _wtoi(name.c_str());
}

bool WaitGone(HWND h, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    while (IsWindow(h) && IsWindowVisible(h)) {
        if (GetTickCount() - start >= timeoutMs) return false;
        Sleep(30);
    }
    return true;
}

// ---------------------------------------------------------------- keys

struct KeyName {
    const wchar_t* name;
    WORD vk;
};

const KeyName kKeys[] = {
    {L"enter", VK_RETURN}, {L"return", VK_RETURN}, {L"esc", VK_ESCAPE}, {L"escape", VK_ESCAPE},
    {L"tab", VK_TAB},      {L"space", VK_SPACE},   {L"back", VK_BACK},  {L"delete", VK_DELETE},
    {L"up", VK_UP},        {L"down", VK_DOWN},     {L"left", VK_LEFT},  {L"right", VK_RIGHT},
    {L"home", VK_HOME},    {L"end", VK_END},       {L"f1", VK_F1},      {L"f2", VK_F2},
    {L"f4", VK_F4},        {L"f5", VK_F5},
};

WORD ParseVk(const std::wstring& s) {
    for (auto& k : kKeys)
        if (_wcsicmp(k.name, s.c_str()) == 0) return k.vk;
    if (s.size() == 1 && iswalnum(s[0])) return (WORD)towupper(s[0]);
    return (WORD)wcstoul(s.c_str(), nullptr, 0);
}

struct Mods {
    bool ctrl = false, shift = false, alt = false;
};

Mods ParseMods(const std::wstring& s) {
    Mods m;
    std::wstring low = s;
    for (auto& c : low)
        c = towlower(c);
    m.ctrl = low.find(L"ctrl") != std::wstring::npos;
    m.shift = low.find(L"shift") != std::wstring::npos;
    m.alt = low.find(L"alt") != std::wstring::npos;
    return m;
}

LPARAM KeyLParam(WORD vk, bool up, bool alt) {
    UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
    LPARAM lp = 1 | (scan << 16);
    if (alt) lp |= 1 << 29;
    if (up) lp |= (1u << 30) | (1u << 31);
    return lp;
}

// The window that gets keys meant for a top-level window: the focus of its thread when that lies
// inside it, else the window itself.
HWND KeyTarget(HWND h) {
    if (GetWindowLongW(h, GWL_STYLE) & WS_CHILD) return h;
    GUITHREADINFO gi = {sizeof gi};
    if (GetGUIThreadInfo(GetWindowThreadProcessId(h, nullptr), &gi) && gi.hwndFocus &&
        (gi.hwndFocus == h || IsChild(h, gi.hwndFocus)))
        return gi.hwndFocus;
    return h;
}

// Keys as posted messages: reaches the window's message loop without the keyboard state.
void PostKey(HWND target, WORD vk, const Mods& m) {
    UINT down = m.alt ? WM_SYSKEYDOWN : WM_KEYDOWN, up = m.alt ? WM_SYSKEYUP : WM_KEYUP;
    if (m.ctrl) PostMessageW(target, down, VK_CONTROL, KeyLParam(VK_CONTROL, false, m.alt));
    if (m.shift) PostMessageW(target, down, VK_SHIFT, KeyLParam(VK_SHIFT, false, m.alt));
    if (m.alt) PostMessageW(target, WM_SYSKEYDOWN, VK_MENU, KeyLParam(VK_MENU, false, true));
    PostMessageW(target, down, vk, KeyLParam(vk, false, m.alt));
    PostMessageW(target, up, vk, KeyLParam(vk, true, m.alt));
    if (m.alt) PostMessageW(target, WM_KEYUP, VK_MENU, KeyLParam(VK_MENU, true, false));
    if (m.shift) PostMessageW(target, up, VK_SHIFT, KeyLParam(VK_SHIFT, true, m.alt));
    if (m.ctrl) PostMessageW(target, up, VK_CONTROL, KeyLParam(VK_CONTROL, true, m.alt));
}

// Keys as real input to the foreground window, so that the key state (GetKeyState) follows.
bool InputKey(HWND top, WORD vk, const Mods& m) {
    SetForegroundWindow(top);
    std::vector<INPUT> in;
    auto add = [&](WORD k, bool up) {
        INPUT i = {};
        i.type = INPUT_KEYBOARD;
        i.ki.wVk = k;
        i.ki.wScan = (WORD)MapVirtualKeyW(k, MAPVK_VK_TO_VSC);
        i.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        in.push_back(i);
    };
    if (m.ctrl) add(VK_CONTROL, false);
    if (m.shift) add(VK_SHIFT, false);
    if (m.alt) add(VK_MENU, false);
    add(vk, false);
    add(vk, true);
    if (m.alt) add(VK_MENU, true);
    if (m.shift) add(VK_SHIFT, true);
    if (m.ctrl) add(VK_CONTROL, true);
    return SendInput((UINT)in.size(), in.data(), sizeof(INPUT)) == in.size();
}

// ---------------------------------------------------------------- commands

HWND ParseHwnd(const std::wstring& s) {
    return (HWND)(uintptr_t)wcstoull(s.c_str(), nullptr, 0);
}

// The window named by argument 2 of a command that needs `count` arguments: 0 when it is there,
// else the command's exit status (2 for too few arguments, 1 with an error line for no window).
int WindowArgument(const std::vector<std::wstring>& a, size_t count, HWND* h) {
    if (a.size() < count) return 2;
    *h = ParseHwnd(a[2]);
    return IsWindow(*h) ? 0 : Fail("no such window");
}

DWORD ParseNum(const std::wstring& s) {
    return (DWORD)wcstoul(s.c_str(), nullptr, 0);
}

std::wstring AnyOrValue(const std::wstring& s) {
    return s == L"-" ? std::wstring() : TextArg(s);
}

int CmdWaitBox(const std::vector<std::wstring>& a) {
    DWORD timeout = a.size() > 2 ? ParseNum(a[2]) : 5000;
    DWORD pid = a.size() > 3 ? ParseNum(a[3]) : 0;
    HWND box = WaitBox(timeout, pid);
    Json j;
    j.Open();
    if (!box) {
        j.KeyBool("ok", false);
        j.KeyBool("found", false);
        j.Close();
        Emit(j);
        return 1;
    }
    BoxFields(j, box);
    j.Close();
    Emit(j);
    return 0;
}

// press BUTTON [TIMEOUT_MS] [PID]: BUTTON is an id, a name (ok, yes, no, ...), "default" (the
// box's default button) or "enter" (the Return key, as a user would press it).
int CmdPress(const std::vector<std::wstring>& a) {
    if (a.size() < 3) return 2;
    DWORD timeout = a.size() > 3 ? ParseNum(a[3]) : 5000;
    DWORD pid = a.size() > 4 ? ParseNum(a[4]) : 0;
    HWND box = WaitBox(timeout, pid);
    if (!box) return Fail("no message box");
    int id = 0;
    if (_wcsicmp(a[2].c_str(), L"enter") == 0 || _wcsicmp(a[2].c_str(), L"esc") == 0) {
        PostKey(KeyTarget(box), _wcsicmp(a[2].c_str(), L"enter") == 0 ? VK_RETURN : VK_ESCAPE,
                Mods());
    } else {
        if (_wcsicmp(a[2].c_str(), L"default") == 0) {
            DWORD_PTR defid = 0;
            AskW(box, DM_GETDEFID, 0, 0, SMTO_ABORTIFHUNG, kTimeout, &defid);
            id = LOWORD(defid);
        } else {
            id = ButtonId(a[2]);
        }
        HWND button = GetDlgItem(box, id);
        if (!button || !IsWindowVisible(button)) return Fail("the box has no such button");
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button);
    }
    bool gone = WaitGone(box, 5000);
    Json j;
    j.Open();
    j.KeyBool("ok", gone);
    j.KeyNum("hwnd", (long long)(uintptr_t)box);
    j.KeyNum("pressed", id);
    j.KeyBool("closed", gone);
    j.Close();
    Emit(j);
    return gone ? 0 : 1;
}

// waitwindow CLASS|- TITLE|- TIMEOUT_MS [PID]
int CmdWaitWindow(const std::vector<std::wstring>& a) {
    if (a.size() < 4) return 2;
    TopQuery q;
    q.cls = AnyOrValue(a[2]);
    q.title = AnyOrValue(a[3]);
    DWORD timeout = a.size() > 4 ? ParseNum(a[4]) : 5000;
    q.pid = a.size() > 5 ? ParseNum(a[5]) : 0;
    // A first line tells a caller that watches in the background that the watch has begun.
    Json ready;
    ready.Open();
    ready.KeyBool("waiting", true);
    ready.Close();
    Emit(ready);
    DWORD start = GetTickCount();
    for (;;) {
        std::vector<HWND> found = TopWindows(q);
        if (!found.empty()) {
            Json j;
            j.Open();
            j.KeyBool("ok", true);
            j.KeyBool("found", true);
            WindowFields(j, found[0]);
            j.Close();
            Emit(j);
            return 0;
        }
        if (GetTickCount() - start >= timeout) break;
        Sleep(40);
    }
    Json j;
    j.Open();
    j.KeyBool("ok", false);
    j.KeyBool("found", false);
    j.Close();
    Emit(j);
    return 1;
}

// windows [all]: every (visible) top-level window.
int CmdWindows(const std::vector<std::wstring>& a) {
    TopQuery q;
    q.visibleOnly = !(a.size() > 2 && a[2] == L"all");
    Json j;
    j.Open();
    j.KeyBool("ok", true);
    j.Key("windows");
    j.OpenArray();
    for (HWND h : TopWindows(q)) {
        j.Open();
        WindowFields(j, h);
        j.Close();
    }
    j.CloseArray();
    j.Close();
    Emit(j);
    return 0;
}

int CmdWindow(const std::vector<std::wstring>& a) {
    HWND h = 0;
    if (int rc = WindowArgument(a, 3, &h)) return rc;
    Json j;
    j.Open();
    j.KeyBool("ok", true);
    WindowFields(j, h);
    j.Close();
    Emit(j);
    return 0;
}

int CmdChildren(const std::vector<std::wstring>& a) {
    if (a.size() < 3) return 2;
    HWND top = ParseHwnd(a[2]);
    if (!IsWindow(top)) return Fail("no such window");
    Json j;
    j.Open();
    j.KeyBool("ok", true);
    j.KeyNum("hwnd", (long long)(uintptr_t)top);
    j.Key("children");
    j.OpenArray();
    int order = 0;
    for (HWND c : Descendants(top)) {
        j.Open();
        WindowFields(j, c);
        j.KeyNum("depth", Depth(c, top));
        j.KeyNum("order", order++);
        j.Close();
    }
    j.CloseArray();
    j.Close();
    Emit(j);
    return 0;
}

int Done(HWND h, const char* what) {
    Json j;
    j.Open();
    j.KeyBool("ok", true);
    j.KeyNum("hwnd", (long long)(uintptr_t)h);
    j.KeyStr("done", what);
    j.Close();
    Emit(j);
    return 0;
}

int CmdClick(const std::vector<std::wstring>& a) {
    HWND h = 0;
    if (int rc = WindowArgument(a, 3, &h)) return rc;
    // Posted, so that a click that opens a modal window does not hold up the driver.
    PostMessageW(h, BM_CLICK, 0, 0);
    return Done(h, "click");
}

int CmdSetText(const std::vector<std::wstring>& a) {
    HWND h = 0;
    if (int rc = WindowArgument(a, 4, &h)) return rc;
    std::wstring text = TextArg(a[3]);
    DWORD_PTR r = 0;
    if (!AskW(h, WM_SETTEXT, 0, (LPARAM)text.c_str(), SMTO_ABORTIFHUNG, kTimeout, &r))
        return Fail("WM_SETTEXT timed out");
    return Done(h, "settext");
}

int CmdGetText(const std::vector<std::wstring>& a) {
    HWND h = 0;
    if (int rc = WindowArgument(a, 3, &h)) return rc;
    Json j;
    j.Open();
    j.KeyBool("ok", true);
    KeyText(j, "text", h);
    j.Close();
    Emit(j);
    return 0;
}

// type HWND TEXT: characters as WM_CHAR, as typing into the control would give them.
int CmdType(const std::vector<std::wstring>& a) {
    HWND h = 0;
    if (int rc = WindowArgument(a, 4, &h)) return rc;
    for (wchar_t c : TextArg(a[3]))
        PostMessageW(h, WM_CHAR, c, 1);
    return Done(h, "type");
}

// key HWND VK [MODS]: posted key down and up (to the focused control when HWND is top-level).
// sendinput HWND VK [MODS]: the same as real keyboard input to HWND's top-level window.
int CmdKey(const std::vector<std::wstring>& a, bool input) {
    HWND h = 0;
    if (int rc = WindowArgument(a, 4, &h)) return rc;
    WORD vk = ParseVk(a[3]);
    Mods m = a.size() > 4 ? ParseMods(a[4]) : Mods();
    if (input) {
        if (!InputKey(GetAncestor(h, GA_ROOT), vk, m)) return Fail("SendInput failed");
    } else {
        PostKey(KeyTarget(h), vk, m);
    }
    return Done(h, input ? "sendinput" : "key");
}

// holdkey HWND VK COUNT [GAP_MS] [TAPS]: the key held down as real input to HWND's top-level
// window: COUNT key-downs GAP_MS apart (the first one, then the keyboard's repeats) and the key-up;
// then TAPS more presses of the key, GAP_MS apart. One run, so that no start-up of the driver comes
// between the presses.
int CmdHoldKey(const std::vector<std::wstring>& a) {
    HWND h = 0;
    if (int rc = WindowArgument(a, 5, &h)) return rc;
    WORD vk = ParseVk(a[3]);
    DWORD count = ParseNum(a[4]), gap = a.size() > 5 ? ParseNum(a[5]) : 33;
    DWORD taps = a.size() > 6 ? ParseNum(a[6]) : 0;
    SetForegroundWindow(GetAncestor(h, GA_ROOT));
    INPUT e = {};
    e.type = INPUT_KEYBOARD;
    e.ki.wVk = vk;
    e.ki.wScan = (WORD)MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
    auto send = [&](DWORD flags) {
        e.ki.dwFlags = flags;
        return SendInput(1, &e, sizeof e) == 1;
    };
    for (DWORD i = 0; i < count; ++i) {
        if (i) Sleep(gap);
        if (!send(0)) return Fail("SendInput failed");
    }
    if (!send(KEYEVENTF_KEYUP)) return Fail("SendInput failed");
    for (DWORD i = 0; i < taps; ++i) {
        Sleep(gap);
        if (!send(0) || !send(KEYEVENTF_KEYUP)) return Fail("SendInput failed");
    }
    return Done(h, "holdkey");
}

// sendmsg|postmsg HWND MSG [WPARAM] [LPARAM]: numbers only.
int CmdMessage(const std::vector<std::wstring>& a, bool post) {
    HWND h = 0;
    if (int rc = WindowArgument(a, 4, &h)) return rc;
    UINT msg = ParseNum(a[3]);
    WPARAM wp = a.size() > 4 ? (WPARAM)wcstoll(a[4].c_str(), nullptr, 0) : 0;
    LPARAM lp = a.size() > 5 ? (LPARAM)wcstoll(a[5].c_str(), nullptr, 0) : 0;
    Json j;
    j.Open();
    if (post) {
        j.KeyBool("ok", PostMessageW(h, msg, wp, lp) != 0);
    } else {
        DWORD_PTR r = 0;
        BOOL ok = AskW(h, msg, wp, lp, SMTO_ABORTIFHUNG, kTimeout, &r);
        j.KeyBool("ok", ok != 0);
        j.KeyNum("result", (long long)(LONG_PTR)r);
    }
    j.Close();
    Emit(j);
    return 0;
}

int CmdClose(const std::vector<std::wstring>& a) {
    HWND h = 0;
    if (int rc = WindowArgument(a, 3, &h)) return rc;
    PostMessageW(h, WM_CLOSE, 0, 0);
    return Done(h, "close");
}

// waitgone HWND [TIMEOUT_MS]: until the window is destroyed or hidden.
int CmdWaitGone(const std::vector<std::wstring>& a) {
    if (a.size() < 3) return 2;
    HWND h = ParseHwnd(a[2]);
    bool gone = WaitGone(h, a.size() > 3 ? ParseNum(a[3]) : 5000);
    Json j;
    j.Open();
    j.KeyBool("ok", gone);
    j.KeyBool("gone", gone);
    j.Close();
    Emit(j);
    return gone ? 0 : 1;
}

int CmdFocus(const std::vector<std::wstring>& a) {
    if (a.size() < 3) return 2;
    HWND h = ParseHwnd(a[2]);
    GUITHREADINFO gi = {sizeof gi};
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(h, nullptr), &gi)) return Fail("no thread info");
    Json j;
    j.Open();
    j.KeyBool("ok", true);
    j.KeyNum("focus", (long long)(uintptr_t)gi.hwndFocus);
    j.KeyNum("focus_id", gi.hwndFocus ? GetDlgCtrlID(gi.hwndFocus) : 0);
    j.KeyNum("active", (long long)(uintptr_t)gi.hwndActive);
    j.KeyNum("capture", (long long)(uintptr_t)gi.hwndCapture);
    j.KeyNum("foreground", (long long)(uintptr_t)GetForegroundWindow());
    j.Close();
    Emit(j);
    return 0;
}

// The Unix path of a Windows path, where Wine can tell.
std::string UnixPath(const std::string& winAnsi) {
    typedef char*(CDECL * ToUnix)(LPCWSTR);
    static ToUnix toUnix =
        (ToUnix)GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
    if (!toUnix) return std::string();
    std::wstring w = AnsiToWide(winAnsi);
    char* u = toUnix(w.c_str());
    if (!u) return std::string();
    std::string out = u;
    HeapFree(GetProcessHeap(), 0, u);
    return out;
}

void FolderField(Json& j, const char* key, const std::string& ansi) {
    std::string k = key;
    j.Key(key);
    j.Hex(ansi);
    j.KeyStr((k + "_u").c_str(), ToUtf8(AnsiToWide(ansi)));
    j.KeyStr((k + "_unix").c_str(), UnixPath(ansi));
}

// folders: the places the stub extracts to, and the system's locale facts.
int CmdFolders(const std::vector<std::wstring>&) {
    char buf[MAX_PATH + 1] = {0};
    Json j;
    j.Open();
    j.KeyBool("ok", true);
    GetTempPathA(MAX_PATH, buf);
    FolderField(j, "temp", buf);
    buf[0] = 0;
    SHGetSpecialFolderPathA(nullptr, buf, CSIDL_DESKTOPDIRECTORY, FALSE);
    FolderField(j, "desktop", buf);
    buf[0] = 0;
    SHGetSpecialFolderPathA(nullptr, buf, CSIDL_PERSONAL, FALSE);
    FolderField(j, "documents", buf);
    GetCurrentDirectoryA(MAX_PATH, buf);
    FolderField(j, "current", buf);
    ExpandEnvironmentStringsA("%USERPROFILE%", buf, MAX_PATH);
    FolderField(j, "userprofile", buf);
    j.KeyNum("acp", GetACP());
    j.KeyNum("oemcp", GetOEMCP());
    j.KeyNum("system_langid", GetSystemDefaultLangID());
    j.KeyNum("user_langid", GetUserDefaultLangID());
    j.KeyNum("screen_width", GetSystemMetrics(SM_CXSCREEN));
    j.KeyNum("screen_height", GetSystemMetrics(SM_CYSCREEN));
    j.Close();
    Emit(j);
    return 0;
}

// message CODE: the system's text for an error code, as the stub asks for it.
int CmdMessageText(const std::vector<std::wstring>& a) {
    if (a.size() < 3) return 2;
    char buf[1024] = {0};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             ParseNum(a[2]), 0, buf, sizeof buf - 1, nullptr);
    Json j;
    j.Open();
    j.KeyBool("ok", n > 0);
    j.Key("text");
    j.Hex(std::string(buf, n));
    j.KeyStr("text_u", ToUtf8(AnsiToWide(std::string(buf, n))));
    j.Close();
    Emit(j);
    return n > 0 ? 0 : 1;
}

// ---------------------------------------------------------------- files and processes

// fileid PATH: the file's volume serial number and index, the identity the self-delete helper
// compares.
int CmdFileId(const std::vector<std::wstring>& a) {
    if (a.size() < 3) return 2;
    HANDLE h = CreateFileW(a[2].c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info = {};
    bool ok = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    Json j;
    j.Open();
    j.KeyBool("ok", ok);
    j.KeyNum("volume", info.dwVolumeSerialNumber);
    j.KeyNum("index_high", info.nFileIndexHigh);
    j.KeyNum("index_low", info.nFileIndexLow);
    j.Close();
    Emit(j);
    return ok ? 0 : 1;
}

// Processes whose program file name starts with prefix (without regard to case).
int CountProcesses(const std::wstring& prefix) {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return -1;
    PROCESSENTRY32W pe = {sizeof pe};
    int count = 0;
    for (BOOL more = Process32FirstW(snap, &pe); more; more = Process32NextW(snap, &pe))
        if (_wcsnicmp(pe.szExeFile, prefix.c_str(), prefix.size()) == 0) ++count;
    CloseHandle(snap);
    return count;
}

// waitnoprocess PREFIX [TIMEOUT_MS]: waits until no process of that name prefix runs.
int CmdWaitNoProcess(const std::vector<std::wstring>& a) {
    if (a.size() < 3) return 2;
    DWORD timeout = a.size() > 3 ? ParseNum(a[3]) : 5000;
    DWORD start = GetTickCount();
    int count = CountProcesses(a[2]);
    while (count != 0 && GetTickCount() - start < timeout) {
        Sleep(50);
        count = CountProcesses(a[2]);
    }
    Json j;
    j.Open();
    j.KeyBool("ok", count == 0);
    j.KeyBool("gone", count == 0);
    j.KeyNum("count", count);
    j.Close();
    Emit(j);
    return count == 0 ? 0 : 1;
}

// ---------------------------------------------------------------- list views, mouse, shell

// listview HWND: a report-style list view of another process: column titles and widths, every
// row's texts, the current (selected) row and each row's rectangle on the screen. The texts come
// through a buffer in that process, since list views do not marshal their messages.
int CmdListView(const std::vector<std::wstring>& a) {
    HWND h = 0;
    if (int rc = WindowArgument(a, 3, &h)) return rc;
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    HANDLE proc =
        OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (!proc) return Fail("cannot open the process");
    const SIZE_T textSize = 8192;
    const SIZE_T total = sizeof(LVITEMW) + sizeof(LVCOLUMNW) + sizeof(RECT) + textSize;
    char* remote = (char*)VirtualAllocEx(proc, nullptr, total, MEM_COMMIT, PAGE_READWRITE);
    if (!remote) {
        CloseHandle(proc);
        return Fail("cannot allocate in the process");
    }
    char* remoteItem = remote;
    char* remoteColumn = remote + sizeof(LVITEMW);
    char* remoteRect = remoteColumn + sizeof(LVCOLUMNW);
    char* remoteText = remoteRect + sizeof(RECT);
    auto send = [&](UINT msg, WPARAM wp, LPARAM lp) {
        DWORD_PTR r = 0;
        AskW(h, msg, wp, lp, SMTO_ABORTIFHUNG, kTimeout, &r);
        return (LONG_PTR)r;
    };
    // Texts as Unicode, as the list holds them; given as ANSI bytes and UTF-8 like window texts.
    const SIZE_T textChars = textSize / sizeof(wchar_t);
    auto readText = [&]() {
        std::vector<wchar_t> buf(textChars + 1, L'\0');
        ReadProcessMemory(proc, remoteText, buf.data(), textChars * sizeof(wchar_t), nullptr);
        return std::wstring(buf.data(), wcsnlen(buf.data(), textChars));
    };
    HWND header = (HWND)send(LVM_GETHEADER, 0, 0);
    DWORD_PTR columns = 1;
    if (header) AskW(header, HDM_GETITEMCOUNT, 0, 0, SMTO_ABORTIFHUNG, kTimeout, &columns);
    int rows = (int)send(LVM_GETITEMCOUNT, 0, 0);
    Json j;
    j.Open();
    j.KeyBool("ok", true);
    j.KeyNum("current", (long long)send(LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED));
    j.Key("columns");
    j.OpenArray();
    for (int c = 0; c < (int)columns; ++c) {
        LVCOLUMNW col = {};
        col.mask = LVCF_TEXT | LVCF_WIDTH;
        col.pszText = (LPWSTR)remoteText;
        col.cchTextMax = (int)textChars;
        WriteProcessMemory(proc, remoteText, L"", sizeof(wchar_t), nullptr);
        WriteProcessMemory(proc, remoteColumn, &col, sizeof col, nullptr);
        send(LVM_GETCOLUMNW, c, (LPARAM)remoteColumn);
        ReadProcessMemory(proc, remoteColumn, &col, sizeof col, nullptr);
        j.Open();
        j.Key("text");
        std::wstring title = readText();
        j.Hex(WideToAnsi(title));
        j.KeyStr("text_u", ToUtf8(title));
        j.KeyNum("width", col.cx);
        j.Close();
    }
    j.CloseArray();
    j.Key("rows");
    j.OpenArray();
    for (int r = 0; r < rows; ++r) {
        j.Open();
        j.Key("cells");
        j.OpenArray();
        std::vector<std::wstring> cells;
        for (int c = 0; c < (int)columns; ++c) {
            LVITEMW item = {};
            item.iSubItem = c;
            item.pszText = (LPWSTR)remoteText;
            item.cchTextMax = (int)textChars;
            WriteProcessMemory(proc, remoteText, L"", sizeof(wchar_t), nullptr);
            WriteProcessMemory(proc, remoteItem, &item, sizeof item, nullptr);
            send(LVM_GETITEMTEXTW, r, (LPARAM)remoteItem);
            cells.push_back(readText());
            j.Hex(WideToAnsi(cells.back()));
        }
        j.CloseArray();
        j.Key("cells_u");
        j.OpenArray();
        for (auto& cell : cells)
            j.Str(ToUtf8(cell));
        j.CloseArray();
        RECT rc = {LVIR_BOUNDS, 0, 0, 0};
        WriteProcessMemory(proc, remoteRect, &rc, sizeof rc, nullptr);
        send(LVM_GETITEMRECT, r, (LPARAM)remoteRect);
        ReadProcessMemory(proc, remoteRect, &rc, sizeof rc, nullptr);
        MapWindowPoints(h, HWND_DESKTOP, (POINT*)&rc, 2);
        j.KeyRect("screen", rc);
        j.Close();
    }
    j.CloseArray();
    j.Close();
    VirtualFreeEx(proc, remote, 0, MEM_RELEASE);
    CloseHandle(proc);
    Emit(j);
    return 0;
}

// mouse X Y [double]: moves the pointer to the screen point and clicks (or double-clicks) the
// left button there as real input.
int CmdMouse(const std::vector<std::wstring>& a) {
    if (a.size() < 4) return 2;
    int x = (int)wcstol(a[2].c_str(), nullptr, 0), y = (int)wcstol(a[3].c_str(), nullptr, 0);
    int clicks = a.size() > 4 && a[4] == L"double" ? 2 : 1;
    SetCursorPos(x, y);
    Sleep(50);
    std::vector<INPUT> in;
    for (int i = 0; i < clicks; ++i)
        for (DWORD flag : {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP}) {
            INPUT e = {};
            e.type = INPUT_MOUSE;
            e.mi.dwFlags = flag;
            in.push_back(e);
        }
    if (SendInput((UINT)in.size(), in.data(), sizeof(INPUT)) != in.size())
        return Fail("SendInput failed");
    Json j;
    j.Open();
    j.KeyBool("ok", true);
    j.KeyNum("clicks", clicks);
    j.Close();
    Emit(j);
    return 0;
}

BOOL CALLBACK NoteBold(const LOGFONTW* font, const TEXTMETRICW*, DWORD type, LPARAM found) {
    if ((type & RASTER_FONTTYPE) || font->lfWeight >= FW_BOLD) *(bool*)found = true;
    return TRUE;
}

// The first of these faces installed with a bold style of its own (or as a raster font, which the
// system emboldens), as a bold title is to be drawn.
std::wstring FirstBoldFace(const std::vector<std::wstring>& faces) {
    HDC dc = GetDC(nullptr);
    std::wstring pick = faces[0];
    for (const std::wstring& face : faces) {
        LOGFONTW lf = {};
        lf.lfCharSet = DEFAULT_CHARSET;
        lstrcpynW(lf.lfFaceName, face.c_str(), LF_FACESIZE);
        bool found = false;
        EnumFontFamiliesExW(dc, &lf, (FONTENUMPROCW)NoteBold, (LPARAM)&found, 0);
        if (found) {
            pick = face;
            break;
        }
    }
    ReleaseDC(nullptr, dc);
    return pick;
}

// A font as the tests describe a window's fonts: "FACE:HEIGHT[:FLAGS]", HEIGHT the character
// height in pixels at 96 DPI (FACE "dialog": the system's message font, its height at 96 DPI;
// "FACE1|FACE2|...": the first of them with a bold style), FLAGS b bold, u underline, g the GB2312
// character set.
LOGFONTW FontOfSpec(const std::wstring& spec, UINT dpi) {
    LOGFONTW lf = {};
    lf.lfCharSet = DEFAULT_CHARSET;
    size_t colon = spec.find(L':'), second = spec.find(L':', colon + 1);
    std::wstring face = spec.substr(0, colon);
    int height = _wtoi(spec.substr(colon + 1).c_str());
    std::wstring flags = second == std::wstring::npos ? L"" : spec.substr(second + 1);
    if (face == L"dialog") {
        NONCLIENTMETRICSW m = {};
        m.cbSize = sizeof m;
        SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0);
        lf = m.lfMessageFont;
        HDC screen = GetDC(nullptr);
        int system = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
        height = MulDiv(lf.lfHeight < 0 ? -lf.lfHeight : lf.lfHeight, 96, system);
    } else if (face.find(L'|') != std::wstring::npos) {
        std::vector<std::wstring> faces;
        for (size_t at = 0; at <= face.size();) {
            size_t bar = face.find(L'|', at);
            if (bar == std::wstring::npos) bar = face.size();
            faces.push_back(face.substr(at, bar - at));
            at = bar + 1;
        }
        lstrcpynW(lf.lfFaceName, FirstBoldFace(faces).c_str(), LF_FACESIZE);
    } else {
        lstrcpynW(lf.lfFaceName, face.c_str(), LF_FACESIZE);
    }
    lf.lfHeight = -MulDiv(height, (int)dpi, 96);
    if (flags.find(L'b') != std::wstring::npos) lf.lfWeight = FW_BOLD;
    if (flags.find(L'u') != std::wstring::npos) lf.lfUnderline = TRUE;
    if (flags.find(L'g') != std::wstring::npos) lf.lfCharSet = GB2312_CHARSET;
    return lf;
}

// textfit HWND DEFAULT [KEY=FONT...]: every visible child of the window with its rectangle (in
// the window's client area), its kind, and the extent of its text in the font it is to draw with
// at the window's DPI: DEFAULT, or the FONT of a KEY that names it ("#ID" its control id, or its
// text). GDI handles cannot be read across processes, so the fonts are named by the caller.
int CmdTextFit(const std::vector<std::wstring>& a) {
    HWND top = 0;
    if (int rc = WindowArgument(a, 4, &top)) return rc;
    typedef UINT(WINAPI * DpiForWindow)(HWND);
    DpiForWindow forWindow =
        (DpiForWindow)GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow");
    UINT dpi = forWindow ? forWindow(top) : 96;
    Json j;
    j.Open();
    j.KeyBool("ok", true);
    j.KeyNum("dpi", dpi);
    j.Key("controls");
    j.OpenArray();
    for (HWND c : Descendants(top)) {
        if (!IsWindowVisible(c) || GetParent(c) != top) continue;
        std::wstring text = WindowTextW(c);
        std::wstring id = L"#" + std::to_wstring(GetDlgCtrlID(c)), spec = a[3];
        for (size_t i = 4; i < a.size(); ++i) {
            size_t eq = a[i].find(L'=');
            std::wstring key = a[i].substr(0, eq);
            if (key == id || key == text) spec = a[i].substr(eq + 1);
        }
        j.Open();
        j.KeyNum("id", GetDlgCtrlID(c));
        j.KeyStr("class", ToUtf8(ClassOf(c)));
        j.KeyStr("text_u", ToUtf8(text));
        LONG style = GetWindowLongW(c, GWL_STYLE);
        j.KeyNum("style", (unsigned long)style);
        if (IsButtonClass(c)) j.KeyStr("kind", ButtonKind(style));
        RECT r;
        GetWindowRect(c, &r);
        MapWindowPoints(HWND_DESKTOP, top, (POINT*)&r, 2);
        j.KeyRect("rect", r);
        LOGFONTW lf = FontOfSpec(spec, dpi);
        HDC dc = CreateCompatibleDC(nullptr);
        HFONT made = CreateFontIndirectW(&lf);
        HGDIOBJ old = SelectObject(dc, made);
        TEXTMETRICW tm = {};
        GetTextMetricsW(dc, &tm);
        SIZE extent = {0, 0};
        if (!text.empty()) GetTextExtentPoint32W(dc, text.c_str(), (int)text.size(), &extent);
        SelectObject(dc, old);
        DeleteObject(made);
        DeleteDC(dc);
        j.KeyNum("text_width", extent.cx);
        j.KeyNum("line_height", tm.tmHeight);
        j.Close();
    }
    j.CloseArray();
    j.Close();
    Emit(j);
    return 0;
}

// charpos HWND INDEX...: where an edit control draws each of the characters at INDEX
// (EM_POSFROMCHAR: the top left of its cell, in the edit's client area), as [x, y] pairs; [-1, -1]
// for none.
int CmdCharPos(const std::vector<std::wstring>& a) {
    HWND h = 0;
    if (int rc = WindowArgument(a, 4, &h)) return rc;
    Json j;
    j.Open();
    j.KeyBool("ok", true);
    j.Key("positions");
    j.OpenArray();
    for (size_t i = 3; i < a.size(); ++i) {
        DWORD_PTR r = 0;
        bool got = AskW(h, EM_POSFROMCHAR, ParseNum(a[i]), 0, SMTO_ABORTIFHUNG, kTimeout, &r) &&
                   r != (DWORD_PTR)-1;
        j.OpenArray();
        j.Num(got ? (short)LOWORD(r) : -1);
        j.Num(got ? (short)HIWORD(r) : -1);
        j.CloseArray();
    }
    j.CloseArray();
    j.Close();
    Emit(j);
    return 0;
}

// move HWND X Y: moves a top-level window to (X, Y) on the screen, its size kept.
int CmdMove(const std::vector<std::wstring>& a) {
    HWND h = 0;
    if (int rc = WindowArgument(a, 5, &h)) return rc;
    int x = (int)wcstol(a[3].c_str(), nullptr, 0), y = (int)wcstol(a[4].c_str(), nullptr, 0);
    if (!SetWindowPos(h, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
        return Fail("cannot move the window");
    return Done(h, "move");
}

// item HWND ID: the child with that control id, found without sending the window any message (so
// it answers at once also while the window's thread is busy).
int CmdItem(const std::vector<std::wstring>& a) {
    if (a.size() < 4) return 2;
    HWND h = GetDlgItem(ParseHwnd(a[2]), (int)ParseNum(a[3]));
    if (!h) return Fail("no such control");
    Json j;
    j.Open();
    j.KeyBool("ok", true);
    j.KeyNum("hwnd", (long long)(uintptr_t)h);
    j.Close();
    Emit(j);
    return 0;
}

// record FILE [ARGS...]: appends the arguments after FILE as one UTF-8 line to FILE. Registered
// as the shell's handler of a protocol, it shows the tests what a program asked the shell to open.
int CmdRecord(const std::vector<std::wstring>& a) {
    if (a.size() < 3) return 2;
    std::wstring line;
    for (size_t i = 3; i < a.size(); ++i)
        line += (i > 3 ? L" " : L"") + a[i];
    std::string bytes = ToUtf8(line) + "\n";
    HANDLE f = CreateFileW(a[2].c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    WriteFile(f, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
    CloseHandle(f);
    return 0;
}

// hold FILE MARKER MS: opens FILE as another program would that reads it and lets others read or
// delete it, but not write it; once it is open, creates MARKER (so the test knows), then keeps
// the file open for MS milliseconds.
int CmdHold(const std::vector<std::wstring>& a) {
    if (a.size() < 5) return 2;
    HANDLE f = CreateFileW(a[2].c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 1;
    HANDLE marker = CreateFileW(a[3].c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
    Sleep(ParseNum(a[4]));
    CloseHandle(f);
    return 0;
}

// key and sendinput, sendmsg and postmsg: one routine each pair, told apart here.
int CmdPostKey(const std::vector<std::wstring>& a) {
    return CmdKey(a, false);
}

int CmdSendInput(const std::vector<std::wstring>& a) {
    return CmdKey(a, true);
}

int CmdSendMessage(const std::vector<std::wstring>& a) {
    return CmdMessage(a, false);
}

int CmdPostMessage(const std::vector<std::wstring>& a) {
    return CmdMessage(a, true);
}

// Every command the driver knows: its name, its arguments as the usage text shows them, and the
// routine that runs it (given the whole command line; 2 from it means bad usage). A new command
// is one more row.
struct Command {
    const wchar_t* name;
    const char* usage;
    int (*run)(const std::vector<std::wstring>& args);
};

const Command kCommands[] = {
    {L"waitbox", "[TIMEOUT_MS] [PID]    message box: caption, text, buttons, icon", CmdWaitBox},
    {L"press", "ID|ok|yes|no|cancel|default|enter|esc [TIMEOUT_MS] [PID]", CmdPress},
    {L"waitwindow", "CLASS|- TITLE|- [TIMEOUT_MS] [PID]", CmdWaitWindow},
    {L"windows", "[all]", CmdWindows},
    {L"window", "HWND", CmdWindow},
    {L"children", "HWND", CmdChildren},
    {L"focus", "HWND", CmdFocus},
    {L"click", "HWND", CmdClick},
    {L"settext", "HWND TEXT", CmdSetText},
    {L"gettext", "HWND", CmdGetText},
    {L"type", "HWND TEXT", CmdType},
    {L"key", "HWND VK [MODS]    (MODS: ctrl+shift+alt)", CmdPostKey},
    {L"sendinput", "HWND VK [MODS]", CmdSendInput},
    {L"holdkey", "HWND VK COUNT [GAP_MS] [TAPS]    (COUNT key-downs, the key-up, TAPS presses)",
     CmdHoldKey},
    {L"sendmsg", "HWND MSG [WPARAM] [LPARAM]", CmdSendMessage},
    {L"postmsg", "HWND MSG [WPARAM] [LPARAM]", CmdPostMessage},
    {L"close", "HWND", CmdClose},
    {L"waitgone", "HWND [TIMEOUT_MS]", CmdWaitGone},
    {L"folders", "", CmdFolders},
    {L"message", "CODE", CmdMessageText},
    {L"fileid", "PATH    volume serial and file index", CmdFileId},
    {L"waitnoprocess", "PREFIX [TIMEOUT_MS]    until no process of that name runs",
     CmdWaitNoProcess},
    {L"listview", "HWND", CmdListView},
    {L"mouse", "X Y [double]", CmdMouse},
    {L"record", "FILE [ARGS...]", CmdRecord},
    {L"item", "HWND ID", CmdItem},
    {L"charpos", "HWND INDEX...    where an edit draws those characters", CmdCharPos},
    {L"move", "HWND X Y", CmdMove},
    {L"textfit", "HWND FACE:HEIGHT[:FLAGS] [KEY=FONT...]    (children, text extents)", CmdTextFit},
    {L"hold", "FILE MARKER MS    keeps FILE open (others may read and delete it)", CmdHold},
};

int Usage() {
    fputs("usage: tdriver COMMAND ...\n", stderr);
    for (const Command& c : kCommands)
        fprintf(stderr, "  %ls %s\n", c.name, c.usage);
    return 2;
}

// Runs the command named by the first argument; 2 for an unknown one or bad usage.
int Dispatch(const std::vector<std::wstring>& a) {
    if (a.size() < 2) return 2;
    for (const Command& c : kCommands)
        if (a[1] == c.name) return c.run(a);
    return 2;
}

} // namespace

int main() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::wstring> a(argv, argv + argc);
    LocalFree(argv);
    int rc = Dispatch(a);
    if (rc == 2) rc = Usage();
    fflush(stdout);
    // A thread stuck in a screen read would keep an orderly exit waiting.
    if (iconThreadStuck) TerminateProcess(GetCurrentProcess(), rc);
    return rc;
}
