// The two programs the maker carries: the extractor stub, written at the head of every archive,
// and the self-delete helper, stored as the first entry of a self-deleting archive. The Windows
// start-up points them at the maker's own resources; they are never copied, written or freed.
#ifndef TVIMAGES_H
#define TVIMAGES_H

#include <stdint.h>

namespace tv {

struct ImageBlock {
    const uint8_t* data;
    uint32_t size;
};

extern ImageBlock StubImage;
extern ImageBlock SelfDeleteImage;

} // namespace tv

#endif
