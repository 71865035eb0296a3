// The saved settings: the last request made in the main window, kept in the current user's
// registry key and offered again at the next start. Also the addresses the windows open.
#ifndef TVSETTINGS_H
#define TVSETTINGS_H

#include <stdint.h>

#include <optional>
#include <string>

#include "tvbuild.h"

namespace tv {

// The maker's addresses: the home page (ends in "/"; the about box adds the product page name),
// the donation page and the author's e-mail address.
extern const char* const HomePageAddress;
extern const char* const DonationPageAddress;
extern const char* const AuthorEmailAddress;

// The key under HKEY_CURRENT_USER, as the program holds it (the leading "\" marks it absolute).
extern const char* const SettingsKeyPath;
// Opened with KEY_QUERY_VALUE | KEY_SET_VALUE, for the load as well as for the save.
const uint32_t SettingsKeyAccess = 3;

// What a load found. A value whose read failed (missing key, wrong type, too long) is empty here,
// and its control keeps the window's default. A missing or empty text reads as "".
struct LoadedSettings {
    std::optional<std::string> Source;
    std::optional<std::string> Target;
    std::optional<std::string> ExecutableFile;
    std::optional<std::string> CmdParameters;
    std::optional<std::string> CustomFolder;
    std::optional<uint32_t> OpenFolder;
    std::optional<uint32_t> SilentMode;
    std::optional<uint32_t> SelfDeleteMode;
    std::optional<uint32_t> ExtractionMode;
    std::optional<uint32_t> ExtractionFolder;
};

// Opens the key (creating it, empty, when missing) and reads the ten values, each on its own.
LoadedSettings LoadSettings();
// Writes the ten values of a (normalised) request, each on its own; failures are ignored.
void SaveSettings(const BuildRequest& request);

} // namespace tv

#endif
