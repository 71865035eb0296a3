// Icon and version transplant on the maker's own resource-section rewriter.
//
// Each operation runs the frame of a resource update: open the target for updating, read its
// resources, run the deletion phase on the in-memory list, read the source, run the copy phase,
// and commit by writing the rewritten image over the target in one go. Nothing touches the target
// file before the commit, so every failure leaves it as it was.
#include "tvresources.h"

#include <stdint.h>

#include <vector>

#include "bytereader.h"
#include "osfs.h"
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
    sfx::Skip(r, 4); // reserved, type
    uint16_t count = sfx::ReadU16(r);
    ids->clear();
    for (uint16_t i = 0; i < count && r.ok; ++i) {
        sfx::Skip(r, 12); // size, colours, planes, bit count, byte size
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

// The icon transplant on the target's resource list.
bool EditIcon(const std::string& sourceExe, Module& target, std::string* why) {
    ResourceList& out = target.resources;

    // Deletion phase: the target's first icon group G and its icons, in each language of G.
    std::vector<ResName> targetGroups = ListNames(out, GroupIcon);
    bool haveName = !targetGroups.empty();
    ResName groupName = haveName ? targetGroups[0] : ResName();
    if (haveName) {
        for (uint16_t language : ListLanguages(out, GroupIcon, groupName)) {
            std::vector<uint16_t> ids;
            if (!IconIdsOf(*FindExact(out, GroupIcon, groupName, language), &ids))
                return Fail(why, "the target's icon group is malformed");
            // An icon the group names but the target lacks is already gone.
            for (uint16_t id : ids)
                DeleteResource(&out, Icon, ResId(id), language);
            DeleteResource(&out, GroupIcon, groupName, language);
        }
    }

    Module source;
    if (!LoadModule(sourceExe, &source, "source", why)) return false;

    // Copy phase: the source's first icon group E in each of its languages, with its icons.
    std::vector<ResName> sourceGroups = ListNames(source.resources, GroupIcon);
    if (sourceGroups.empty()) return Fail(why, "the source has no icon group");
    const ResName& first = sourceGroups[0];
    if (!haveName) groupName = first;
    const LookupLanguages languages = SystemLookupLanguages();
    for (uint16_t language : ListLanguages(source.resources, GroupIcon, first)) {
        const Resource* group = FindExact(source.resources, GroupIcon, first, language);
        std::vector<uint16_t> ids;
        if (!IconIdsOf(*group, &ids)) return Fail(why, "the source's icon group is malformed");
        for (uint16_t id : ids) {
            const Resource* icon = FindDefault(source.resources, Icon, ResId(id), languages);
            if (!icon) return Fail(why, "the source lacks icon " + std::to_string(id));
            SetResource(&out, Icon, ResId(id), language, icon->data);
        }
        SetResource(&out, GroupIcon, groupName, language, group->data);
    }
    return true;
}

// The version transplant on the target's resource list.
bool EditVersion(const std::string& sourceExe, Module& target, std::string* why) {
    ResourceList& out = target.resources;

    // Deletion phase: every version resource of the target.
    for (const ResName& name : ListNames(out, Version)) {
        for (uint16_t language : ListLanguages(out, Version, name))
            DeleteResource(&out, Version, name, language);
    }

    Module source;
    if (!LoadModule(sourceExe, &source, "source", why)) return false;

    // Copy phase: every version resource of the source, under its names and languages. A source
    // without any is a failure (the system's listing of a missing type fails), which drops the
    // deletions too.
    std::vector<ResName> names = ListNames(source.resources, Version);
    if (names.empty()) return Fail(why, "the source has no version information");
    for (const ResName& name : names) {
        for (uint16_t language : ListLanguages(source.resources, Version, name)) {
            const Resource* v = FindExact(source.resources, Version, name, language);
            SetResource(&out, Version, name, language, v->data);
        }
    }
    return true;
}

typedef bool (*Edit)(const std::string& sourceExe, Module& target, std::string* why);

bool EditFile(Edit edit, const std::string& sourceExe, const std::string& target,
              std::string* why) {
    Update u;
    return BeginUpdate(target, &u, why) && edit(sourceExe, u.target, why) && CommitUpdate(u, why);
}

bool EditImage(Edit edit, const std::string& sourceExe, std::vector<uint8_t>* image,
               std::string* why) {
    Module target;
    target.image = *image;
    std::vector<uint8_t> rewritten;
    if (!ParseModule(&target, "target", why) || !edit(sourceExe, target, why) ||
        !Rewrite(target, &rewritten, why))
        return false;
    image->swap(rewritten);
    return true;
}

} // namespace

bool TransplantIcon(const std::string& sourceExe, const std::string& target, std::string* why) {
    return EditFile(EditIcon, sourceExe, target, why);
}

bool TransplantVersion(const std::string& sourceExe, const std::string& target, std::string* why) {
    return EditFile(EditVersion, sourceExe, target, why);
}

bool TransplantIconInImage(const std::string& sourceExe, std::vector<uint8_t>* image,
                           std::string* why) {
    return EditImage(EditIcon, sourceExe, image, why);
}

bool TransplantVersionInImage(const std::string& sourceExe, std::vector<uint8_t>* image,
                              std::string* why) {
    return EditImage(EditVersion, sourceExe, image, why);
}

void TransplantResourcesInImage(const std::string& sourceExe, std::vector<uint8_t>* image) {
    TransplantIconInImage(sourceExe, image);
    TransplantVersionInImage(sourceExe, image);
}

} // namespace tv
