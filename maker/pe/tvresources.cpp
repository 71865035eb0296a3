// Icon and version transplant on the maker's own resource-section rewriter.
//
// Each operation runs the frame of a resource update: open the target for updating, read its
// resources, run the deletion phase on the in-memory list, read the source, run the copy phase,
// and commit by writing the rewritten image over the target in one go. Nothing touches the target
// file before the commit, so every failure leaves it as it was.
#include "tvresources.h"

#include <stdint.h>

#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "bytereader.h"
#include "osfs.h"
#include "pelookup.h"
#include "peresource.h"
#include "sfxformat.h"

namespace tv {

namespace {

bool Fail(std::string* why, const std::string& text) {
    if (why) *why = text;
    return false;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* data) {
    if (path.empty()) return false;
    osfs::Handle h = osfs::OpenRead(path.c_str());
    if (!h) return false;
    int64_t size = osfs::Size(h);
    bool ok = size >= 0 && size <= sfx::MaxArchiveSize;
    if (ok) {
        data->resize(static_cast<size_t>(size));
        ok = size == 0 || osfs::Read(h, data->data(), static_cast<uint32_t>(size));
    }
    osfs::Close(h);
    return ok;
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& data) {
    osfs::Handle h = osfs::CreateAlways(path.c_str());
    if (!h) return false;
    bool ok = osfs::Write(h, data.data(), static_cast<uint32_t>(data.size()));
    osfs::Close(h);
    return ok;
}

// An executable loaded as data: its bytes and its resources.
struct Module {
    std::vector<uint8_t> image;
    ResourceList resources;
};

bool ParseModule(Module* m, const char* role, std::string* why) {
    std::string error;
    if (!ReadResources(m->image.data(), m->image.size(), &m->resources, &error))
        return Fail(why, std::string("the ") + role + " is not a usable executable: " + error);
    return true;
}

bool LoadModule(const std::string& path, Module* m, const char* role, std::string* why) {
    if (!ReadWholeFile(path, &m->image)) return Fail(why, std::string("cannot read the ") + role);
    return ParseModule(m, role, why);
}

// The target's image with its edited resource list.
bool Rewrite(const Module& target, std::vector<uint8_t>* rewritten, std::string* why) {
    std::string error;
    if (!WriteResources(target.image, target.resources, rewritten, nullptr, &error))
        return Fail(why, "cannot rewrite the target: " + error);
    return true;
}

// The icon ids an icon group refers to, in the order of its entries.
bool IconIdsOf(const Resource& group, std::vector<uint16_t>* ids) {
    sfx::ByteReader r = sfx::MakeReader(group.data.data(), group.data.size());
    sfx::Seek(r, IconGroupCount); // behind the reserved and type words
    uint16_t count = sfx::ReadU16(r);
    ids->clear();
    for (uint16_t i = 0; i < count && r.ok; ++i) {
        sfx::Seek(r, IconGroupEntries + IconGroupEntrySize * i + IconGroupEntryId);
        ids->push_back(sfx::ReadU16(r));
    }
    return r.ok;
}

// One resource update of the target: opened, edited in memory, committed or dropped.
struct Update {
    std::string path;
    Module target;
};

bool BeginUpdate(const std::string& path, Update* u, std::string* why) {
    // The target must be writable now, as the commit will rewrite it.
    osfs::Handle h = path.empty() ? 0 : osfs::OpenWrite(path.c_str());
    if (!h) return Fail(why, "cannot open the target for updating");
    osfs::Close(h);
    u->path = path;
    return LoadModule(path, &u->target, "target", why);
}

bool CommitUpdate(const Update& u, std::string* why) {
    std::vector<uint8_t> rewritten;
    if (!Rewrite(u.target, &rewritten, why)) return false;
    if (WriteWholeFile(u.path, rewritten)) return true;
    // A write that broke off must not leave a half image behind.
    WriteWholeFile(u.path, u.target.image);
    return Fail(why, "cannot write the target");
}

const ResName GroupIcon = ResId(ResTypeGroupIcon);
const ResName Icon = ResId(ResTypeIcon);
const ResName Version = ResId(ResTypeVersion);

} // namespace

LookupLanguages SystemLookupLanguages() {
    LookupLanguages l;
    l.userUi = osfs::UserUiLanguage();
    l.systemDefault = osfs::SystemDefaultLanguage();
    return l;
}

namespace {

// How often a long copy gives its caller a turn: every this many resources.
const size_t TurnEvery = 256;

struct KeyLess {
    bool operator()(const Resource& a, const Resource& b) const {
        if (!SameName(a.type, b.type)) return NameBefore(a.type, b.type);
        if (!SameName(a.name, b.name)) return NameBefore(a.name, b.name);
        return a.language < b.language;
    }
};

Resource KeyOf(const ResName& type, const ResName& name, uint16_t language) {
    Resource key;
    key.type = type;
    key.name = name;
    key.language = language;
    return key;
}

// The target's resources while one operation edits them, indexed once by type, name and
// language, so that an edit costs a logarithm and a copy of tens of thousands of resources stays
// fast. The list gets the result back only when the whole operation succeeded.
class Edits {
  public:
    Edits(ResourceList* list, const TransplantTurn& turn) : list_(list), turn_(turn) {
        for (const Resource& r : *list)
            index_.insert(r);
    }
    void Delete(const ResName& type, const ResName& name, uint16_t language) {
        index_.erase(KeyOf(type, name, language));
    }
    // Adds or replaces (code page 0, as the system's updater writes it); false when the caller
    // asked to stop.
    bool Set(const ResName& type, const ResName& name, uint16_t language,
             const std::vector<uint8_t>& data) {
        Resource r = KeyOf(type, name, language);
        r.data = data;
        auto placed = index_.insert(r);
        if (!placed.second) {
            index_.erase(placed.first);
            index_.insert(std::move(r));
        }
        return ++copied_ % TurnEvery != 0 || !turn_ || turn_();
    }
    void Commit() { list_->assign(index_.begin(), index_.end()); }

  private:
    ResourceList* list_;
    TransplantTurn turn_;
    std::set<Resource, KeyLess> index_;
    size_t copied_ = 0;
};

bool OpenSource(const std::string& sourceExe, ResourceFile* source, std::string* why) {
    return source->Open(sourceExe, why);
}

// The icon transplant on the target's resource list.
bool EditIcon(const std::string& sourceExe, Module& target, const TransplantTurn& turn,
              std::string* why) {
    ResourceList& list = target.resources;

    // Deletion phase: the target's first icon group G and its icons, in each language of G.
    std::vector<ResName> targetGroups = ListNames(list, GroupIcon);
    bool haveName = !targetGroups.empty();
    ResName groupName = haveName ? targetGroups[0] : ResName();
    struct Deletion {
        uint16_t language;
        std::vector<uint16_t> ids;
    };
    std::vector<Deletion> deletions;
    if (haveName) {
        for (uint16_t language : ListLanguages(list, GroupIcon, groupName)) {
            Deletion d = {language, {}};
            if (!IconIdsOf(*FindExact(list, GroupIcon, groupName, language), &d.ids))
                return Fail(why, "the target's icon group is malformed");
            deletions.push_back(d);
        }
    }
    Edits out(&list, turn);
    for (const Deletion& d : deletions) {
        // An icon the group names but the target lacks is already gone.
        for (uint16_t id : d.ids)
            out.Delete(Icon, ResId(id), d.language);
        out.Delete(GroupIcon, groupName, d.language);
    }

    ResourceFile source(SystemLookupLanguages());
    if (!OpenSource(sourceExe, &source, why)) return false;

    // Copy phase: the source's first icon group E in each of its languages, with its icons. Only
    // its name is read, and passed back to the lookups as the system's listing gave it.
    uint32_t groups = 0;
    ListedName listed;
    if (!source.CountNames(GroupIcon, &groups) || groups == 0 ||
        !source.NameAt(GroupIcon, 0, &listed))
        return Fail(why, "the source has no icon group");
    const ResName& first = listed.asked;
    if (!haveName) groupName = listed.written;
    std::vector<uint16_t> languages;
    if (!listed.askable || !source.ListLanguages(GroupIcon, first, &languages))
        return Fail(why, "the source's icon group has no languages");
    // An icon is looked up by id alone, whatever the group's language: each one is read once.
    std::map<uint16_t, std::vector<uint8_t>> icons;
    for (uint16_t language : languages) {
        Resource group;
        std::vector<uint16_t> ids;
        if (!source.Find(GroupIcon, first, language, &group.data))
            return Fail(why, "the source's icon group cannot be found");
        if (!IconIdsOf(group, &ids)) return Fail(why, "the source's icon group is malformed");
        std::set<uint16_t> written;
        for (uint16_t id : ids) {
            if (!written.insert(id).second) continue; // the same icon again
            auto known = icons.find(id);
            if (known == icons.end()) {
                std::vector<uint8_t> data;
                if (!source.FindDefault(Icon, ResId(id), &data))
                    return Fail(why, "the source lacks icon " + std::to_string(id));
                known = icons.emplace(id, std::move(data)).first;
            }
            if (!out.Set(Icon, ResId(id), language, known->second)) return Fail(why, "stopped");
        }
        if (!out.Set(GroupIcon, groupName, language, group.data)) return Fail(why, "stopped");
    }
    out.Commit();
    return true;
}

// The version transplant on the target's resource list.
bool EditVersion(const std::string& sourceExe, Module& target, const TransplantTurn& turn,
                 std::string* why) {
    ResourceList& list = target.resources;

    // Deletion phase: every version resource of the target.
    std::vector<Resource> deletions;
    for (const ResName& name : ListNames(list, Version)) {
        for (uint16_t language : ListLanguages(list, Version, name))
            deletions.push_back(KeyOf(Version, name, language));
    }
    Edits out(&list, turn);
    for (const Resource& d : deletions)
        out.Delete(d.type, d.name, d.language);

    ResourceFile source(SystemLookupLanguages());
    if (!OpenSource(sourceExe, &source, why)) return false;

    // Copy phase: every version resource of the source, under its names and languages, one name
    // at a time. A source without any is a failure (the system's listing of a missing type
    // fails), which drops the deletions too. A name stored at the same place as one copied
    // before is the same text: its lookups would copy the same again.
    uint32_t count = 0;
    if (!source.CountNames(Version, &count))
        return Fail(why, "the source has no version information");
    std::set<uint32_t> copied;
    for (uint32_t i = 0; i < count; ++i) {
        ListedName name;
        if (!source.NameAt(Version, i, &name))
            return Fail(why, "the source's version information cannot be listed");
        if (!copied.insert(name.stored).second) continue;
        std::vector<uint16_t> languages;
        if (!name.askable || !source.ListLanguages(Version, name.asked, &languages))
            return Fail(why, "the source's version information cannot be listed");
        for (uint16_t language : languages) {
            std::vector<uint8_t> data;
            if (!source.Find(Version, name.asked, language, &data))
                return Fail(why, "the source's version information cannot be found");
            if (!out.Set(Version, name.written, language, data)) return Fail(why, "stopped");
        }
    }
    out.Commit();
    return true;
}

typedef bool (*Edit)(const std::string& sourceExe, Module& target, const TransplantTurn& turn,
                     std::string* why);

// A transplant never stops a build: running out of memory (a program with a huge icon) is one
// more failure, after which the target keeps what it had.
template <typename Body> bool Guarded(std::string* why, Body body) {
    try {
        return body();
    } catch (const std::exception&) {
        return Fail(why, "out of memory");
    }
}

bool EditFile(Edit edit, const std::string& sourceExe, const std::string& target,
              std::string* why) {
    return Guarded(why, [&] {
        Update u;
        return BeginUpdate(target, &u, why) && edit(sourceExe, u.target, TransplantTurn(), why) &&
               CommitUpdate(u, why);
    });
}

bool EditImage(Edit edit, const std::string& sourceExe, std::vector<uint8_t>* image,
               const TransplantTurn& turn, std::string* why) {
    return Guarded(why, [&] {
        Module target;
        target.image = *image;
        std::vector<uint8_t> rewritten;
        if (!ParseModule(&target, "target", why) || !edit(sourceExe, target, turn, why) ||
            !Rewrite(target, &rewritten, why))
            return false;
        image->swap(rewritten);
        return true;
    });
}

} // namespace

bool TransplantIcon(const std::string& sourceExe, const std::string& target, std::string* why) {
    return EditFile(EditIcon, sourceExe, target, why);
}

bool TransplantVersion(const std::string& sourceExe, const std::string& target, std::string* why) {
    return EditFile(EditVersion, sourceExe, target, why);
}

bool TransplantIconInImage(const std::string& sourceExe, std::vector<uint8_t>* image,
                           std::string* why, const TransplantTurn& turn) {
    return EditImage(EditIcon, sourceExe, image, turn, why);
}

bool TransplantVersionInImage(const std::string& sourceExe, std::vector<uint8_t>* image,
                              std::string* why, const TransplantTurn& turn) {
    return EditImage(EditVersion, sourceExe, image, turn, why);
}

void TransplantResourcesInImage(const std::string& sourceExe, std::vector<uint8_t>* image,
                                const TransplantTurn& turn) {
    TransplantIconInImage(sourceExe, image, nullptr, turn);
    if (!turn || turn()) TransplantVersionInImage(sourceExe, image, nullptr, turn);
}

} // namespace tv
