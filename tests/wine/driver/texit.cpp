// A small GUI program for archives in run mode to launch: it reports where and how it ran and
// ends with a chosen exit code. Being a GUI program, it brings no console process along, so
// nothing but itself holds the extraction folder while it runs.
//
// Environment (all optional):
//   TV_MARKER  file to write: the current folder, then the command-line parameters, then for
//              TV_CHECK "found" or "missing", one per line (ANSI text)
//   TV_CHECK   a path, relative to the current folder, whose existence is reported
//   TV_MAKE    a file to create, relative to the current folder
//   TV_EXIT    the exit code (default 0)
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

std::string Env(const char* name) {
    char buf[4096];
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

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    std::string marker = Env("TV_MARKER");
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
    return atoi(Env("TV_EXIT").c_str());
}
