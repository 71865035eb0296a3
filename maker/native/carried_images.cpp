/*
 * Hands the engine two byte images linked into the program, each with a size worked out from its
 * start and end symbols.
 */
#include "carried_images.h"

#include <stdint.h>

#include "tvimages.h"

extern "C" {
// Arrays, not pointers, so that each name is itself the address.
extern const uint8_t tolvane_stub_image[], tolvane_stub_image_end[];
extern const uint8_t tolvane_selfdelete_image[], tolvane_selfdelete_image_end[];
}

namespace nt {

void InstallImages() {
    tv::StubImage = {tolvane_stub_image,
                     static_cast<uint32_t>(tolvane_stub_image_end - tolvane_stub_image)};
    tv::SelfDeleteImage = {
        tolvane_selfdelete_image,
        static_cast<uint32_t>(tolvane_selfdelete_image_end - tolvane_selfdelete_image)};
}

} // namespace nt
