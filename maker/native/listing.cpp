// The listing of an archive as a table for people and as JSON for scripts.
#include "listing.h"

#include <stdio.h>

#include "osfs_names.h"
#include "terminal_text.h"
#include "u_shared.h"

namespace nt {

namespace {
std::string YesNo(uint8_t flag) {
    return flag ? "yes" : "no";
}

// The archive's local time (a DOS time has no zone), with separator between the date and the
// time: " " for people, "T" in JSON (ISO 8601 without a zone).
std::string TimeText(int32_t dosTime, char separator = ' ') {
    sfx::LocalTime t;
    if (!sfx::LocalFromDosTime(static_cast<uint32_t>(dosTime), &t)) return "-";
    char text[32];
    snprintf(text, sizeof text, "%04d-%02d-%02d%c%02d:%02d:%02d", t.year, t.month, t.day, separator,
             t.hour, t.minute, t.second);
    return text;
}

// In JSON: the ISO 8601 text, or null for a stored value that is no time.
std::string TimeJson(int32_t dosTime) {
    std::string text = TimeText(dosTime, 'T');
    return text == "-" ? "null" : "\"" + text + "\"";
}

// The stored bytes of a name the code page does not decode, in hex, as a JSON field of its own
// (the name itself then shows them as "\\xNN", which a name could hold as text); "" for a name
// that decodes.
std::string NameBytesField(const std::string& ansi) {
    std::string unused;
    if (osfs::AnsiToNative(ansi, &unused)) return std::string();
    std::string hex;
    for (unsigned char c : ansi) {
        char two[3];
        snprintf(two, sizeof two, "%02x", c);
        hex += two;
    }
    return ", \"name_bytes\": \"" + hex + "\"";
}

// Attribute letters in a fixed order: folder, read-only, hidden, system, archive.
std::string AttributeText(int32_t attributes) {
    // Each bit has a fixed place and a dot stands for a clear one: folder plus archive gives
    // "D...A".
    const struct {
        uint32_t bit;
        char letter;
    } bits[] = {{sfx::AttrFolder, 'D'},
                {sfx::AttrReadOnly, 'R'},
                {sfx::AttrHidden, 'H'},
                {sfx::AttrSystem, 'S'},
                {sfx::AttrArchive, 'A'}};
    std::string text;
    for (const auto& b : bits)
        text += (static_cast<uint32_t>(attributes) & b.bit) ? b.letter : '.';
    return text;
}

// An entry with both flags shows "xh", one with neither "-".
std::string FlagText(const sfx::SfxEntryHeader& e) {
    std::string text;
    if (e.IsExecutableFile) text += 'x';
    if (e.IsSelfDeleteHelper) text += 'h';
    return text.empty() ? "-" : text;
}

// Behind the name of an entry that test and extract refuse.
const char* const UnsafeMark = "  (refused: unsafe name)";

// The header's byte is the index into these arrays, so their order is fixed by the archive format.
// Settings passes the lengths 2 and 5 as plain numbers, which must follow any change here.
const char* const ModeNames[] = {"extract only", "extract and run"};
const char* const FolderNames[] = {"temp", "desktop", "documents", "current", "custom"};

// The bound keeps a code from the archive inside the array: folder code 7 gives "unknown (7)".
std::string Named(uint8_t code, const char* const* names, size_t count) {
    return code < count ? names[code] : "unknown (" + std::to_string(code) + ")";
}

// A zero-padded header field as text; a field without a terminator ends at its size.
std::string FieldText(const char* field, size_t size) {
    size_t n = 0;
    while (n < size && field[n])
        ++n;
    return std::string(field, n);
}

// label serves the table and key the JSON. flag marks a value made by YesNo, which the JSON writes
// as a bare true or false.
struct Setting {
    const char* label;
    const char* key;
    std::string value;
    bool flag;
};

// How a form shows the archive's texts: ListedText or ExactText.
typedef std::string (*TextForm)(const std::string& ansi, bool asPath);

// Builds the one list behind both forms, so a setting added here appears in each. The caller's
// text form decides how the archive's own texts are shown.
std::vector<Setting> Settings(const ArchiveListing& l, TextForm text) {
    const sfx::SfxHeader& h = l.settings;
    // Stays empty when no entry is marked executable; if several are, the last one wins.
    std::string program;
    for (const ListedEntry& e : l.entries)
        if (e.header.IsExecutableFile) program = text(e.name, true);
    char id[sfx::ArchiveIdChars + 1];
    sfx::ArchiveIdText(h, id);
    return {
        {"Mode", "mode", Named(h.ExtractionMode, ModeNames, 2), false},
        {"Folder", "folder", Named(h.ExtractionFolder, FolderNames, 5), false},
        {"Custom folder", "customFolder",
         text(FieldText(h.CustomFolder, sfx::CustomFolderField), false), false},
        {"Program", "program", program, false},
        {"Parameters", "parameters",
         text(FieldText(h.CmdParameters, sfx::CmdParametersField), false), false},
        {"Open folder", "openFolder", YesNo(h.OpenFolder), true},
        {"Compressed", "compressed", YesNo(h.Compressed), true},
        {"Silent", "silent", YesNo(h.SilentMode), true},
        {"Self-delete", "selfDelete", YesNo(h.SelfDeleteMode), true},
        {"ArchiveId", "archiveId", id, false},
    };
}

std::string JsonString(const std::string& utf8) {
    std::string out = "\"";
    // unsigned matters: where char is signed, bytes from 0x80 up would be negative and be taken
    // for control characters.
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}
} // namespace

std::string ListingText(const ArchiveListing& l) {
    std::string out;
    for (const Setting& s : Settings(l, ListedText)) {
        // Only the label goes through the fixed buffer; the value, whose length varies, is
        // appended outside it. The width 14 is that of "Custom folder:", the longest label.
        char line[64];
        snprintf(line, sizeof line, "%-14s ", (std::string(s.label) + ":").c_str());
        out += line + s.value + "\n";
    }
    out += "\nType          Size      Packed  Modified             Attr   Flags  Name\n";
    // Sums are 64-bit because the 32-bit sizes of several entries can add up to more than an
    // int32_t holds.
    int64_t size = 0, packed = 0;
    for (const ListedEntry& e : l.entries) {
        char line[128];
        snprintf(line, sizeof line, "%-6s %11d %11lld  %-19s  %-5s  %-5s  ",
                 sfx::IsFolderEntry(e.header) ? "folder" : "file", e.header.FileSize,
                 static_cast<long long>(e.packed), TimeText(e.header.FileTime).c_str(),
                 AttributeText(e.header.Attributes).c_str(), FlagText(e.header).c_str());
        // The name stays out of the fixed buffer and comes last, so its length cannot upset the
        // columns.
        out += line + ListedText(e.name) + (e.safe ? "" : UnsafeMark) + "\n";
        size += e.header.FileSize;
        packed += e.packed;
    }
    char total[96];
    snprintf(total, sizeof total, "%-6s %11lld %11lld  %zu entries\n", "",
             static_cast<long long>(size), static_cast<long long>(packed), l.entries.size());
    return out + total;
}

std::string ListingJson(const ArchiveListing& l) {
    std::string out = "{\"settings\": {";
    bool first = true;
    for (const Setting& s : Settings(l, ExactText)) {
        out += std::string(first ? "" : ", ") + JsonString(s.key) + ": ";
        out += s.flag ? (s.value == "yes" ? "true" : "false") : JsonString(s.value);
        first = false;
    }
    out += "}, \"entries\": [";
    for (size_t i = 0; i < l.entries.size(); ++i) {
        const ListedEntry& e = l.entries[i];
        char fields[256];
        snprintf(fields, sizeof fields,
                 "{\"type\": \"%s\", \"size\": %d, \"packed\": %lld, \"time\": %s, "
                 "\"dosTime\": %u, \"attributes\": %d, \"executable\": %s, \"helper\": %s, "
                 "\"unsafe\": %s, \"name\": ",
                 sfx::IsFolderEntry(e.header) ? "folder" : "file", e.header.FileSize,
                 static_cast<long long>(e.packed), TimeJson(e.header.FileTime).c_str(),
                 static_cast<uint32_t>(e.header.FileTime), e.header.Attributes,
                 e.header.IsExecutableFile ? "true" : "false",
                 e.header.IsSelfDeleteHelper ? "true" : "false", e.safe ? "false" : "true");
        out += std::string(i ? ", " : "") + fields + JsonString(ExactText(e.name)) +
               NameBytesField(e.name) + "}";
    }
    return out + "]}\n";
}

} // namespace nt
