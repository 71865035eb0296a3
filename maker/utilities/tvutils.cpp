// Portable helpers of the maker: trimming, folder delimiters, version texts, deletion and the
// command line.
#include "tvutils.h"

#include "osfs.h"

namespace tv {

namespace {
bool IsBlank(char c) {
    return static_cast<uint8_t>(c) <= 0x20;
}

char FoldCase(char c) {
    return static_cast<char>(osfs::LowerCaseByte(static_cast<uint8_t>(c)));
}

// Compares the first n bytes of a and b, folding the case of single-byte characters in the
// system's code page; double-byte characters compare byte for byte.
bool SameBytesIgnoreCase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (osfs::IsLeadByte(static_cast<uint8_t>(a[i])) && i + 1 < n) {
            if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
            ++i;
            continue;
        }
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    }
    return true;
}

bool IsSwitch(const std::string& arg) {
    return !arg.empty() && (arg[0] == '-' || arg[0] == '/');
}

// True when one of the arguments is the switch of that name ("-fd", "/FD", "-Fd" for "fd").
bool HasSwitch(const std::vector<std::string>& args, const char* name) {
    for (size_t i = 1; i < args.size(); ++i)
        if (IsSwitch(args[i]) && SameText(args[i].substr(1), name)) return true;
    return false;
}
} // namespace

std::string Trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::string PathWithDelimiterWith(const std::string& path, bool (*isLeadByte)(uint8_t)) {
    if (path.empty()) return path;
    // Walk from the start: only there can lead and trail bytes be told apart.
    bool lastIsSeparator = false;
    for (size_t i = 0; i < path.size(); ++i) {
        if (isLeadByte(static_cast<uint8_t>(path[i])) && i + 1 < path.size()) {
            ++i;
            lastIsSeparator = false;
            continue;
        }
        lastIsSeparator = path[i] == '\\';
    }
    return lastIsSeparator ? path : path + '\\';
}

std::string PathWithDelimiter(const std::string& path) {
    return PathWithDelimiterWith(path, osfs::IsLeadByte);
}

bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && SameBytesIgnoreCase(a.data(), b.data(), a.size());
}

bool StartsWithText(const std::string& text, const std::string& prefix) {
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

void ForceDeleteFile(const std::string& path) {
    osfs::SetAttributes(path.c_str(), 0);
    osfs::RemoveFile(path.c_str());
}

bool IsFolder(const std::string& path) {
    uint32_t a = osfs::GetAttributes(path.c_str());
    return a != osfs::InvalidAttributes && (a & sfx::AttrFolder) != 0;
}

bool IsFile(const std::string& path) {
    uint32_t a = osfs::GetAttributes(path.c_str());
    return a != osfs::InvalidAttributes && (a & sfx::AttrFolder) == 0;
}

int CountPositionalParameters(const std::vector<std::string>& args) {
    int n = 0;
    for (size_t i = 1; i < args.size(); ++i)
        if (!IsSwitch(args[i])) ++n;
    return n;
}

std::string PositionalParameter(const std::vector<std::string>& args, int n) {
    if (n == 0) return args.empty() ? std::string() : args[0];
    int seen = 0;
    for (size_t i = 1; i < args.size(); ++i)
        if (!IsSwitch(args[i]) && ++seen == n) return args[i];
    return std::string();
}

StartOptions ReadStartOptions(const std::vector<std::string>& args) {
    StartOptions o;
    if (HasSwitch(args, "mf")) o.ExtractionMode = sfx::ModeExtractAndRun;
    // The first folder switch present decides; the others are ignored.
    if (HasSwitch(args, "fd"))
        o.ExtractionFolder = sfx::FolderDesktop;
    else if (HasSwitch(args, "fp"))
        o.ExtractionFolder = sfx::FolderDocuments;
    else if (HasSwitch(args, "fc"))
        o.ExtractionFolder = sfx::FolderCurrent;
    else if (HasSwitch(args, "fm"))
        o.ExtractionFolder = sfx::FolderCustom;
    o.OpenFolder = HasSwitch(args, "e");
    o.SilentMode = HasSwitch(args, "s");
    o.SelfDeleteMode = HasSwitch(args, "d");
    o.OverwriteTarget = HasSwitch(args, "o");
    o.ShowSuccessMessage = !HasSwitch(args, "c");
    o.HideMainWindow = HasSwitch(args, "h");

    o.Source = PositionalParameter(args, 1);
    o.Target = PositionalParameter(args, 2);
    if (o.ExtractionMode == sfx::ModeExtractAndRun)
        o.ExecutableFile = PositionalParameter(args, ++o.RequiredParameterCount);
    if (o.ExtractionFolder == sfx::FolderCustom)
        o.CustomFolder = PositionalParameter(args, ++o.RequiredParameterCount);
    o.ParametersComplete = CountPositionalParameters(args) >= o.RequiredParameterCount;
    return o;
}

BuildOptions BuildOptionsOf(const StartOptions& options) {
    BuildOptions b;
    b.ParametersComplete = options.ParametersComplete;
    b.OverwriteTarget = options.OverwriteTarget;
    b.ShowSuccessMessage = options.ShowSuccessMessage;
    return b;
}

BuildRequest BuildRequestOf(const StartOptions& options) {
    BuildRequest r;
    r.Source = options.Source;
    r.Target = options.Target;
    r.ExecutableFile = options.ExecutableFile;
    r.CustomFolder = options.CustomFolder;
    r.ExtractionMode = options.ExtractionMode;
    r.ExtractionFolder = options.ExtractionFolder;
    r.OpenFolder = options.OpenFolder;
    r.Compressed = true;
    r.SilentMode = options.SilentMode;
    r.SelfDeleteMode = options.SelfDeleteMode;
    return r;
}

} // namespace tv
