// The resource parser and rewriter on hostile images. An image whose resources can be read is
// edited (an icon added, the first resource dropped, as the transplant does) and written back;
// the result must parse again, hold exactly the edited list, end at its last section's raw data
// (where an archive's payload starts) and come out the same when it is rewritten in place.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "peresource.h"
#include "sfxformat.h"

namespace {

typedef std::tuple<std::string, std::string, uint16_t, uint32_t, std::vector<uint8_t>> Key;

std::vector<Key> Sorted(const tv::ResourceList& list) {
    std::vector<Key> keys;
    for (const tv::Resource& r : list)
        keys.emplace_back((r.type.isText ? "s" : "n") + tv::NameToString(r.type),
                          (r.name.isText ? "s" : "n") + tv::NameToString(r.name), r.language,
                          r.codePage, r.data);
    std::sort(keys.begin(), keys.end());
    return keys;
}

[[noreturn]] void Fault(const char* what, const std::string& detail) {
    fprintf(stderr, "%s: %s\n", what, detail.c_str());
    abort();
}

// The lookups the transplant makes must cope with whatever the parser accepted.
void LookUpEverything(const tv::ResourceList& list) {
    for (uint16_t type : {tv::ResTypeIcon, tv::ResTypeGroupIcon, tv::ResTypeVersion}) {
        for (const tv::ResName& name : tv::ListNames(list, tv::ResId(type))) {
            const tv::Resource* found = tv::FindDefault(list, tv::ResId(type), name);
            if (!found) Fault("no default language", tv::NameToString(name));
            for (uint16_t language : tv::ListLanguages(list, tv::ResId(type), name))
                if (!tv::FindExact(list, tv::ResId(type), name, language))
                    Fault("listed language not found", std::to_string(language));
        }
    }
}

// The rewrite, its checks, and the second rewrite that must change nothing.
void Rewrite(const std::vector<uint8_t>& image, const tv::ResourceList& edited) {
    std::vector<uint8_t> out;
    std::string error;
    if (!tv::WriteResources(image, edited, &out, nullptr, &error)) return; // refused, with reason
    tv::PeImage parsed;
    if (!tv::ParsePeImage(out.data(), out.size(), &parsed, &error)) Fault("headers", error);
    if (size_t(sfx::FindPayloadOffsetInMemory(out.data(), out.size())) != out.size())
        Fault("rewritten image", "does not end at its last section");
    tv::ResourceList back;
    if (!tv::ReadResources(out.data(), out.size(), &back, &error)) Fault("tree", error);
    if (Sorted(back) != Sorted(edited)) Fault("tree", "holds other resources than written");
    // Written once more where the tree now is, nothing may change. (A data directory that points
    // into the new section makes the rewriter append again, or refuse for want of room in the
    // headers: both by design.)
    std::vector<uint8_t> again;
    tv::SectionPlacement placement;
    if (tv::WriteResources(out, back, &again, &placement, &error) &&
        placement == tv::PlacedInPlace && again != out)
        Fault("second rewrite", "changed the image");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tv::ResourceList list;
    std::string error;
    if (!tv::ReadResources(data, size, &list, &error)) return 0;
    LookUpEverything(list);
    tv::PeImage image;
    if (!tv::ParsePeImage(data, size, &image, &error)) Fault("parsed once, not twice", error);

    // Anything after the sections (an archive's payload) goes, as the maker writes the stub alone.
    std::vector<uint8_t> bytes(data, data + std::min<size_t>(size, image.rawEnd));
    Rewrite(bytes, list);

    tv::ResourceList edited = list;
    if (!edited.empty()) {
        tv::Resource first = edited.front();
        if (!tv::DeleteResource(&edited, first.type, first.name, first.language))
            Fault("listed resource cannot be deleted", tv::NameToString(first.name));
    }
    uint16_t id = size >= 2 ? uint16_t(data[size - 1] | data[size - 2] << 8) : 1;
    std::vector<uint8_t> icon(data, data + std::min<size_t>(size, 64));
    tv::SetResource(&edited, tv::ResId(tv::ResTypeIcon), tv::ResId(id), tv::LangEnglishUS, icon);
    Rewrite(bytes, edited);
    return 0;
}
