// Saved settings in HKEY_CURRENT_USER\Software\Quennix\Tolvane. Nothing here ever shows a message:
// a key that cannot be opened skips the whole load or save, and a value that cannot be read or
// written touches only itself.
#include "tvsettings.h"

#include <windows.h>

namespace tv {

const char* const HomePageAddress = "http://quennix.example/";
const char* const DonationPageAddress = "http://quennix.example/donate/";
const char* const AuthorEmailAddress = "tolvane@quennix.example";

const char* const SettingsKeyPath = "\\Software\\Quennix\\Tolvane";

namespace {

HKEY OpenSettingsKey() {
    HKEY key = nullptr;
    // The path is absolute: the key sits directly under the root, without the leading "\".
    if (RegCreateKeyExA(HKEY_CURRENT_USER, SettingsKeyPath + 1, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        SettingsKeyAccess, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

// A missing or empty value is the empty text; data of another type than a text fails the step.
std::optional<std::string> ReadText(HKEY key, const char* name) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size == 0)
        return std::string();
    std::string data(size, '\0');
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    data.resize(size);
    size_t end = data.find('\0');
    if (end != std::string::npos) data.resize(end);
    return data;
}

// Fails for a missing value, data longer than 4 bytes or another type than REG_DWORD.
std::optional<uint32_t> ReadNumber(HKEY key, const char* name) {
    BYTE data[4] = {0, 0, 0, 0};
    DWORD type = 0, size = sizeof data;
    if (RegQueryValueExA(key, name, nullptr, &type, data, &size) != ERROR_SUCCESS)
        return std::nullopt;
    if (type != REG_DWORD) return std::nullopt;
    return static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
           static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
}

void WriteText(HKEY key, const char* name, const std::string& text) {
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
}

void WriteNumber(HKEY key, const char* name, uint32_t value) {
    BYTE data[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                    static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)};
    RegSetValueExA(key, name, 0, REG_DWORD, data, sizeof data);
}

} // namespace

LoadedSettings LoadSettings() {
    LoadedSettings loaded;
    HKEY key = OpenSettingsKey();
    if (!key) return loaded;
    loaded.Source = ReadText(key, "Source");
    loaded.Target = ReadText(key, "Target");
    loaded.ExecutableFile = ReadText(key, "ExecutableFile");
    loaded.CmdParameters = ReadText(key, "CmdParameters");
    loaded.CustomFolder = ReadText(key, "CustomFolder");
    loaded.OpenFolder = ReadNumber(key, "OpenFolder");
    loaded.SilentMode = ReadNumber(key, "SilentMode");
    loaded.SelfDeleteMode = ReadNumber(key, "SelfDeleteMode");
    loaded.ExtractionMode = ReadNumber(key, "ExtractionMode");
    loaded.ExtractionFolder = ReadNumber(key, "ExtractionFolder");
    RegCloseKey(key);
    return loaded;
}

void SaveSettings(const BuildRequest& request) {
    HKEY key = OpenSettingsKey();
    if (!key) return;
    WriteText(key, "Source", request.Source);
    WriteText(key, "Target", request.Target);
    WriteNumber(key, "ExtractionMode", request.ExtractionMode);
    WriteText(key, "ExecutableFile", request.ExecutableFile);
    WriteText(key, "CmdParameters", request.CmdParameters);
    WriteNumber(key, "ExtractionFolder", request.ExtractionFolder);
    WriteText(key, "CustomFolder", request.CustomFolder);
    WriteNumber(key, "OpenFolder", request.OpenFolder ? 1 : 0);
    WriteNumber(key, "SilentMode", request.SilentMode ? 1 : 0);
    WriteNumber(key, "SelfDeleteMode", request.SelfDeleteMode ? 1 : 0);
    RegCloseKey(key);
}

} // namespace tv
