// The helpers of tvutils that ask Windows: version information, the shell and the maker's own
// resources. Like the rest of tvutils they never raise an error.
#include "tvutils_win32.h"

#include <windows.h>

#include <shellapi.h>

#include <vector>

#include "tvutils.h"

namespace tv {

std::string GetFileVersionText(const std::string& path) {
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    if (size == 0) return std::string();
    std::vector<char> info(size);
    if (!GetFileVersionInfoA(path.c_str(), 0, size, info.data())) return std::string();
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    // The root block "\" holds the fixed, language-independent version record. The pointer
    // returned points into info, so info must outlive every use of fixed.
    if (!VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &fixedSize) ||
        fixed == nullptr || fixedSize < sizeof(VS_FIXEDFILEINFO))
        return std::string();
    const unsigned parts[4] = {HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                               HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS)};
    std::string text;
    for (int i = 0; i < 4; ++i) {
        if (i) text += '.';
        text += std::to_string(parts[i]);
    }
    return text;
}

bool OpenDocument(const std::string& document) {
    if (Trim(document).empty()) return false;
    HINSTANCE result = ShellExecuteA(nullptr, "open", document.c_str(), "", "", SW_SHOWNORMAL);
    // ShellExecuteA returns no real instance handle: values up to 32 are error codes, greater ones
    // mean success.
    return reinterpret_cast<UINT_PTR>(result) > 32;
}

std::string OwnProgramPath() {
    char path[MAX_PATH * 2];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    // A path that does not fit returns the full buffer size, 520, so it yields "" instead of a
    // truncated path.
    return std::string(path, length < sizeof path ? length : 0);
}

bool LoadResourceToMemory(const char* type, const char* name, ImageBlock* block) {
    block->data = nullptr;
    block->size = 0;
    HMODULE self = GetModuleHandleA(nullptr);
    // FindResourceA takes the name before the type, the reverse of this function's parameters.
    HRSRC found = FindResourceA(self, name, type);
    if (!found) return false;
    HGLOBAL loaded = LoadResource(self, found);
    if (!loaded) return false;
    DWORD size = SizeofResource(self, found);
    if (size == 0) return false;
    const void* data = LockResource(loaded);
    if (!data) return false;
    // The block borrows memory of the loaded module: it stays valid while the program runs and
    // must not be freed.
    block->data = static_cast<const uint8_t*>(data);
    block->size = size;
    return true;
}

} // namespace tv
