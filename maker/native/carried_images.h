// The stub and the self-delete helper that this program carries: the very images tolvane.exe
// embeds, linked in at build time (carried_images.S).
#ifndef NATIVE_CARRIED_IMAGES_H
#define NATIVE_CARRIED_IMAGES_H

#include "tvrequest.h"

namespace nt {

// Points the inputs' StubImage and SelfDeleteImage at the carried images.
void TakeCarriedImages(tv::BuildInputs* inputs);

} // namespace nt

#endif
