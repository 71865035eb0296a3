// A small GUI program for archives in run mode to launch: it reports where and how it ran and
// ends with a chosen exit code. Being a GUI program, it brings no console process along, so
// nothing but itself holds the extraction folder while it runs.
//
// It can also stand for a program that takes its time or holds on to files, for the tests of what
// an archive does meanwhile and afterwards.
//
// Environment (all optional), acted on in this order:
//   TV_HOLD      files to keep open (for reading, others may only read) until the program ends,
//                separated by "|"
//   TV_STARTED   a file to create once the above is done: the test knows the program is there
//   TV_WAIT_FOR  a file to wait for (at most 120 s) before going on
//   TV_RUN       a program to start and wait for: it inherits this environment without TV_RUN,
//                and with TV_INNER_MARKER as its TV_MARKER; this program then ends with its
//                exit code, whatever TV_EXIT says
//   TV_RENAME    "FROM|TO": rename FROM to TO, then write a new file under the name FROM
//   TV_MARKER    file to write: the current folder, then the command-line parameters, then for
//                TV_CHECK "found" or "missing", one per line (ANSI text)
//   TV_CHECK     a path, relative to the current folder, whose existence is reported
//   TV_MAKE      a file to create, relative to the current folder
//   TV_EXIT      the exit code (default 0)
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

std::string Env(const char* name) {
    static char buf[32768];
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

// The command line after the program's own name, as Windows handed it over.
std::string Parameters() {
    const char* p = GetCommandLineA();
    bool quoted = false;
    while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
        if (*p == '"') quoted = !quoted;
        ++p;
    }
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}

void WriteFileText(const std::string& path, const std::string& text) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD done = 0;
    WriteFile(h, text.data(), (DWORD)text.size(), &done, nullptr);
    CloseHandle(h);
}

void WaitFor(const std::string& path) {
    for (int i = 0; i < 2400 && GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(50);
}

void RenameAndReplace(const std::string& request) {
    size_t bar = request.find('|');
    if (bar == std::string::npos) return;
    std::string from = request.substr(0, bar), to = request.substr(bar + 1);
    if (MoveFileA(from.c_str(), to.c_str())) WriteFileText(from, "put in its place\r\n");
}

// Opens every file of the "|"-separated list it can.
void HoldAll(const std::string& list, std::vector<HANDLE>& held) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t bar = list.find('|', start);
        if (bar == std::string::npos) bar = list.size();
        std::string path = list.substr(start, bar - start);
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) held.push_back(h);
        start = bar + 1;
    }
}

// Starts program as a user's program would start another, and waits for its exit code.
DWORD RunAndWait(const std::string& program) {
    SetEnvironmentVariableA("TV_RUN", nullptr);
    std::string inner = Env("TV_INNER_MARKER");
    SetEnvironmentVariableA("TV_MARKER", inner.empty() ? nullptr : inner.c_str());
    std::string command = "\"" + program + "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi))
        return GetLastError();
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return code;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    std::string hold = Env("TV_HOLD");
    std::vector<HANDLE> held;
    if (!hold.empty()) HoldAll(hold, held);
    std::string started = Env("TV_STARTED");
    if (!started.empty()) WriteFileText(started, held.empty() ? "" : "held\r\n");
    std::string gate = Env("TV_WAIT_FOR");
    if (!gate.empty()) WaitFor(gate);
    std::string marker = Env("TV_MARKER"); // before the inner program's is set
    std::string run = Env("TV_RUN");
    DWORD ran = run.empty() ? 0 : RunAndWait(run);
    std::string rename = Env("TV_RENAME");
    if (!rename.empty()) RenameAndReplace(rename);

    if (!marker.empty()) {
        char cwd[MAX_PATH + 1] = {0};
        GetCurrentDirectoryA(MAX_PATH, cwd);
        std::string text = std::string(cwd) + "\r\n" + Parameters() + "\r\n";
        std::string check = Env("TV_CHECK");
        if (!check.empty())
            text += GetFileAttributesA(check.c_str()) != INVALID_FILE_ATTRIBUTES ? "found\r\n"
                                                                                 : "missing\r\n";
        WriteFileText(marker, text);
    }
    std::string make = Env("TV_MAKE");
    if (!make.empty()) WriteFileText(make, "made by the program\r\n");
    for (HANDLE h : held)
        CloseHandle(h);
    return run.empty() ? atoi(Env("TV_EXIT").c_str()) : int(ran);
}
