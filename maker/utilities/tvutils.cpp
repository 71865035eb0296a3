// Portable helpers of the maker: trimming, folder delimiters, text comparison, version texts and
// deletion.
#include "tvutils.h"

#include "osfs.h"
#include "sfxpath.h"

namespace tv {

namespace {
bool IsBlank(char c) {
    // The cast matters where char is signed: a byte from 0x80 up, such as half of a Chinese
    // character, would be negative there and count as blank.
    return static_cast<uint8_t>(c) <= 0x20;
}

// Compares the first n bytes of a and b as Windows compares names, without case.
bool SameBytesIgnoreCase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n;) {
        uint8_t x[2], y[2];
        size_t step = sfx::FoldedChar(a, n, i, osfs::IsLeadByte, x);
        // One step serves both texts, so characters of different width at the same position end
        // the comparison as unequal before the index can drift.
        if (sfx::FoldedChar(b, n, i, osfs::IsLeadByte, y) != step || x[0] != y[0] ||
            (step == 2 && x[1] != y[1]))
            return false;
        i += step;
    }
    return true;
}

} // namespace

std::string Trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    // For a text of blanks only, begin has already reached end, so this loop does not run and the
    // result is empty.
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::string PathWithDelimiterWith(const std::string& path, bool (*isLeadByte)(uint8_t)) {
    // An empty path stays empty, since a lone "\" would mean the root of the current drive.
    if (path.empty() || sfx::EndsWithDelimiter(path.data(), path.size(), isLeadByte)) return path;
    return path + '\\';
}

std::string PathWithDelimiter(const std::string& path) {
    return PathWithDelimiterWith(path, osfs::IsLeadByte);
}

size_t LastSeparator(const std::string& path) {
    return sfx::LastSeparator(path.data(), path.size(), "\\", osfs::IsLeadByte);
}

bool ForceFolders(std::string folder) {
    // The by-value parameter gives the callee a writable buffer that is not the caller's string.
    return folder.empty() || sfx::ForceFolders(&folder[0], osfs::IsLeadByte);
}

bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && SameBytesIgnoreCase(a.data(), b.data(), a.size());
}

bool StartsWithText(const std::string& text, const std::string& prefix) {
    // The size test keeps the comparison within text; an empty prefix matches every text.
    return text.size() >= prefix.size() &&
           SameBytesIgnoreCase(text.data(), prefix.data(), prefix.size());
}

std::string ShortVersion(const std::string& version) {
    size_t first = version.find('.');
    if (first == std::string::npos) return version;
    size_t second = version.find('.', first + 1);
    if (second == std::string::npos) return version;
    return version.substr(0, second);
}

bool ForceDeleteFile(const std::string& path) {
    // Windows refuses to delete a read-only file. The result is ignored because the deletion alone
    // decides; if that fails, the attributes are not restored.
    osfs::SetAttributes(path.c_str(), 0);
    return osfs::RemoveFile(path.c_str());
}

bool IsFolder(const std::string& path) {
    return sfx::IsFolder(path.c_str());
}

bool IsFile(const std::string& path) {
    return sfx::IsFile(path.c_str());
}

} // namespace tv
