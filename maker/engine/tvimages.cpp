/*
 * Defines both images empty; WriteSelfDeleteEntry throws while SelfDeleteImage stays so.
 */
#include "tvimages.h"

namespace tv {

ImageBlock StubImage = {nullptr, 0};
ImageBlock SelfDeleteImage = {nullptr, 0};

} // namespace tv
