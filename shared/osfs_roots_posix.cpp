// Native roots of the POSIX seam: stand-ins for the paths outside the code page.
#include "osfs_names.h"

namespace osfs {

namespace {
std::vector<NativeRoot> g_roots;
const char FirstLetter = 'M', LastLetter = 'Z';

// The root whose stand-in starts seam ("M:" alone or "M:\..."), or 0.
const NativeRoot* StandInOf(const std::string& seam) {
    for (const NativeRoot& r : g_roots)
        if (seam.compare(0, 2, r.standIn) == 0 && (seam.size() == 2 || seam[2] == '\\')) return &r;
    return nullptr;
}

// The deepest root that native lies in (the root itself or below it), or 0.
const NativeRoot* RootOf(const std::string& native) {
    const NativeRoot* best = nullptr;
    for (const NativeRoot& r : g_roots) {
        bool inside = native.compare(0, r.native.size(), r.native) == 0 &&
                      (native.size() == r.native.size() || native[r.native.size()] == '/');
        if (inside && (!best || r.native.size() > best->native.size())) best = &r;
    }
    return best;
}

// Code page text to UTF-8, then the separators: a trail byte 0x5C is no separator.
bool ToNative(const std::string& seam, std::string* native) {
    if (!AnsiToNative(seam, native)) return false;
    for (char& c : *native)
        if (c == '\\') c = '/';
    return true;
}
} // namespace

std::string AddNativeRoot(const std::string& path) {
    std::string native = path;
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    if (native.empty() || native[0] != '/' || native == "/") return std::string();
    for (const NativeRoot& r : g_roots)
        if (r.native == native) return r.standIn;
    char letter = static_cast<char>(FirstLetter + g_roots.size());
    if (letter > LastLetter) return std::string();
    g_roots.push_back({std::string(1, letter) + ":", native});
    return g_roots.back().standIn;
}

const std::vector<NativeRoot>& NativeRoots() {
    return g_roots;
}

bool SeamToNativePath(const std::string& seam, std::string* native) {
    const NativeRoot* r = StandInOf(seam);
    if (!r) return ToNative(seam, native);
    std::string rest;
    if (!ToNative(seam.substr(2), &rest)) return false;
    *native = r->native + rest;
    return true;
}

bool NativeToSeamPath(const std::string& native, std::string* seam) {
    const NativeRoot* r = RootOf(native);
    std::string rest = r ? native.substr(r->native.size()) : native;
    if (!NativeToAnsi(rest, seam)) return false;
    for (char& c : *seam)
        if (c == '/') c = '\\';
    if (r) seam->insert(0, r->standIn);
    return true;
}

} // namespace osfs
