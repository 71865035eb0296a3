// Source tree scan over the OS seam's directory listing.
#include "tvscan.h"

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
// A folder on the way from the source folder down to the one being listed.
struct OpenFolder {
    osfs::FileIdentity identity;
    std::string path;
};

struct ScanContext {
    const std::string* source;
    std::string* prefix;
    std::vector<tfile>* items;
    ScanExclusion* excluded;
    ScanObserver observer;
    void* observerContext;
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

void ScanFolder(ScanContext& c);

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
    std::string path = *c.source + *c.prefix + entry.name;
    // "?" is no character of any Windows name: the code page put it where it lacks one, and the
    // name can be neither opened nor listed.
    if (strchr(entry.name, '?'))
        return Stop(c, SystemErrorText(osfs::ErrorNoUnicodeTranslation) + "\r\n\r\n" + path);
    bool folder = (entry.attributes & sfx::AttrFolder) != 0;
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
        ScanFolder(c);
        c.prefix->resize(keep);
    }
}

// Enters the folder unless it is one of those it lies in, reached again through a link.
bool EnterFolder(ScanContext& c, const std::string& path) {
    OpenFolder here;
    here.path = FolderPath(path);
    // Opened with its "\": the root of a share opens only so.
    if (!osfs::IdentityOf(path.c_str(), &here.identity)) {
        Stop(c, LastErrorText(here.path));
        return false;
    }
    for (const OpenFolder& up : c.open)
        if (up.identity == here.identity) {
            Stop(c, FillMessage(MsgFolderLoop, {here.path, up.path}));
            return false;
        }
    c.open.push_back(here);
    return true;
}

void ScanFolder(ScanContext& c) {
    std::string path = *c.source + *c.prefix;
    if (!EnterFolder(c, path)) return;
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
                                  ScanObserver observer, void* context) {
    std::vector<tfile> items;
    std::string prefix; // the folder being listed, relative to the source
    ScanContext c = {&source, &prefix, &items, excluded, observer, context, {}, false, ""};
    ScanFolder(c);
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
