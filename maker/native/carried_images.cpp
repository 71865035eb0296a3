#include "carried_images.h"

#include <stdint.h>

extern "C" {
// Arrays, not pointers, so that each name is itself the address.
extern const uint8_t tolvane_stub_image[], tolvane_stub_image_end[];
extern const uint8_t tolvane_selfdelete_image[], tolvane_selfdelete_image_end[];
}

namespace nt {

void TakeCarriedImages(tv::BuildInputs* inputs) {
    inputs->StubImage.data = tolvane_stub_image;
    inputs->StubImage.size = static_cast<uint32_t>(tolvane_stub_image_end - tolvane_stub_image);
    inputs->SelfDeleteImage.data = tolvane_selfdelete_image;
    inputs->SelfDeleteImage.size =
        static_cast<uint32_t>(tolvane_selfdelete_image_end - tolvane_selfdelete_image);
}

} // namespace nt
