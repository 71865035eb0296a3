// Source tree scan over the OS seam's directory listing.
#include "tvscan.h"

#include "sfxformat.h"
#include "sfxpath.h"

#include <string.h>

#include <exception>

#include "tverrors.h"
#include "tvrequest.h"
#include "tvutils.h"
#include "u_messages.h"

namespace tv {

tfile::tfile(const std::string& prefix, const osfs::DirEntry& entry)
    : FileTime(static_cast<int32_t>(sfx::DosTimeFromLocal(entry.lastWrite))),
      FileSize(static_cast<int32_t>(static_cast<uint32_t>(entry.size))),
      Attributes(static_cast<int32_t>(entry.attributes)), Name(prefix + entry.name),
      ListedSize(entry.size) {
    if (entry.attributes & sfx::AttrFolder) {
        FileSize = 0;
        ListedSize = 0;
    }
}

namespace {
// A folder on the way from the source folder down to the one being listed. Its file identity is
// read only when a link is met below it: only a link can lead back into the path, and under Wine
// every identity is three more requests to the one server.
struct OpenFolder {
    std::string path;   // as the system takes it, with its "\"
    bool known = false; // identity read
    osfs::FileIdentity identity;
};

struct ScanContext {
    const std::string* source;
    std::string* prefix;
    std::vector<tfile>* items;
    ScanExclusion* excluded;
    ScanObserver observer;
    void* observerContext;
    ScanFilter keep; // null: every entry
    void* keepContext;
    std::vector<OpenFolder> open;
    bool stopped;        // the observer asked to stop, or the scan failed
    std::string failure; // the error the scan ends with ("" when none)
};

// The path of a folder as a message names it: without its closing "\", but for a root.
std::string FolderPath(const std::string& withDelimiter) {
    size_t n = withDelimiter.size();
    if (n > 1 && withDelimiter[n - 1] == '\\' && withDelimiter[n - 2] != ':' &&
        withDelimiter[n - 2] != '\\')
        return withDelimiter.substr(0, n - 1);
    return withDelimiter;
}

void Stop(ScanContext& c, const std::string& failure) {
    c.stopped = true;
    if (c.failure.empty()) c.failure = failure;
}

void ScanFolder(ScanContext& c, bool identityFirst);

bool IsExcluded(ScanContext& c, const std::string& path, const osfs::DirEntry& entry) {
    ScanExclusion* x = c.excluded;
    if (!x || (x->size != UINT64_MAX && x->size != entry.size)) return false;
    osfs::FileIdentity identity;
    return osfs::IdentityOf(path.c_str(), &identity) && identity == x->identity;
}

void OnEntry(void* context, const osfs::DirEntry& entry) {
    ScanContext& c = *static_cast<ScanContext*>(context);
    if (c.stopped) return;
    // Hidden and system entries are stored like any other; a volume label is no file.
    if (entry.attributes & sfx::AttrVolumeLabel) return;
    if (strcmp(entry.name, ".") == 0 || strcmp(entry.name, "..") == 0) return;
    bool folder = (entry.attributes & sfx::AttrFolder) != 0;
    if (c.keep && !c.keep(c.keepContext, *c.prefix + entry.name, folder)) return;
    std::string path = *c.source + *c.prefix + entry.name;
    // "?" is no character of any Windows name: the code page put it where it lacks one, and the
    // name can be neither opened nor listed.
    if (strchr(entry.name, '?'))
        return Stop(c, SystemErrorText(osfs::ErrorNoUnicodeTranslation) + "\r\n\r\n" + path);
    std::string name = *c.prefix + entry.name;
    // Every name must be one the extractor accepts, and is checked before it is opened or listed:
    // a name like a device ("nul.txt", "lpt3") reads as the device, and one whose name ends in a
    // dot or blank would land under another name.
    if (!sfx::IsSafeEntryName(name.data(), static_cast<uint32_t>(name.size()), osfs::IsLeadByte))
        return Stop(c, FillMessage(MsgReservedName, {path}));
    // Nothing below a path too long for the extractor could be created either, nor opened here.
    if (OutputFolderRoom(name, folder) < ShortestOutputFolder)
        return Stop(
            c,
            FillMessage(MsgPathTooLong,
                        {path, std::to_string((folder ? sfx::MaxFolderPath : sfx::MaxPath) - 1)}));
    if (!folder && IsExcluded(c, path, entry)) {
        c.excluded->foundName = name;
        return;
    }
    try {
        c.items->push_back(tfile(*c.prefix, entry));
    } catch (const std::exception&) {
        return Stop(c, SystemErrorText(osfs::ErrorNotEnoughMemory));
    }
    if (c.observer && !c.observer(c.observerContext, c.items->back())) {
        c.stopped = true;
        return;
    }
    if (folder) {
        size_t keep = c.prefix->size();
        *c.prefix += entry.name;
        *c.prefix += '\\';
        ScanFolder(c, (entry.attributes & sfx::AttrReparsePoint) != 0);
        c.prefix->resize(keep);
    }
}

bool KnowIdentity(ScanContext& c, OpenFolder& f) {
    // Opened with its "\": the root of a share opens only so.
    if (f.known || osfs::IdentityOf(f.path.c_str(), &f.identity)) return f.known = true;
    Stop(c, LastErrorText(FolderPath(f.path)));
    return false;
}

// Enters the folder unless it is one of those it lies in, reached again through a link (which
// the listing marks as a reparse point: then identityFirst is true).
bool EnterFolder(ScanContext& c, const std::string& path, bool identityFirst) {
    OpenFolder here;
    here.path = path;
    if (identityFirst) {
        if (!KnowIdentity(c, here)) return false;
        for (OpenFolder& up : c.open) {
            if (!KnowIdentity(c, up)) return false;
            if (up.identity == here.identity) {
                Stop(c, FillMessage(MsgFolderLoop, {FolderPath(path), FolderPath(up.path)}));
                return false;
            }
        }
    }
    c.open.push_back(here);
    return true;
}

void ScanFolder(ScanContext& c, bool identityFirst) {
    std::string path = *c.source + *c.prefix;
    if (!EnterFolder(c, path, identityFirst)) return;
    // The listing's callback never throws: a failure below stops the scan and is kept.
    if (!osfs::ListFolder(path.c_str(), OnEntry, &c) && !c.stopped)
        Stop(c, FillMessage(MsgFolderNotListed,
                            {FolderPath(path), SystemErrorText(osfs::LastError())}));
    c.open.pop_back();
}
} // namespace

bool ExclusionOf(const std::string& path, ScanExclusion* exclusion) {
    uint32_t attributes = osfs::GetAttributes(path.c_str());
    if (attributes == osfs::InvalidAttributes || (attributes & sfx::AttrFolder)) return false;
    if (!osfs::IdentityOf(path.c_str(), &exclusion->identity)) return false;
    exclusion->size = UINT64_MAX;
    if (osfs::Handle h = osfs::OpenRead(path.c_str())) {
        int64_t size = osfs::Size(h);
        if (size >= 0) exclusion->size = static_cast<uint64_t>(size);
        osfs::Close(h);
    }
    exclusion->foundName.clear();
    return true;
}

std::vector<tfile> ScanSourceTree(const std::string& source, ScanExclusion* excluded,
                                  ScanObserver observer, void* context, ScanFilter keep,
                                  void* keepContext) {
    std::vector<tfile> items;
    std::string prefix; // the folder being listed, relative to the source
    ScanContext c = {&source, &prefix,     &items, excluded, observer, context,
                     keep,    keepContext, {},     false,    ""};
    // The source folder's identity is read at once: a source that cannot be opened fails here with
    // the system's own text for it.
    ScanFolder(c, true);
    if (!c.failure.empty()) throw BuildError(c.failure);
    return items;
}

size_t PathCharacters(const std::string& text) {
    return sfx::CharacterCount(text.data(), text.size(), osfs::IsLeadByte);
}

int64_t OutputFolderRoom(const std::string& name, bool folder) {
    // The terminator takes one of the places.
    int64_t limit = folder ? sfx::MaxFolderPath : sfx::MaxPath;
    return limit - 1 - static_cast<int64_t>(PathCharacters(name));
}

} // namespace tv
