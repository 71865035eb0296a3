// The stub and the self-delete helper that this program carries: the very images tolvane.exe
// embeds, linked in at build time (carried_images.S).
#ifndef NATIVE_CARRIED_IMAGES_H
#define NATIVE_CARRIED_IMAGES_H

namespace nt {

// Points the engine's StubImage and SelfDeleteImage at the carried images.
void InstallImages();

} // namespace nt

#endif
