// The build job's surroundings (BuildHost) that the maker's two roads hand to the engine.
#ifndef TVBUILDHOST_H
#define TVBUILDHOST_H

#include "f_progress.h"
#include "tvbuild.h"

namespace tv {

// The build job's surroundings that both roads share: the four boxes, and the icon and version
// transplant into the freshly written stub image on the NT family only. The windowed road adds the
// progress window and the saved settings.
BuildHost DialogBuildHost();

// The build job's surroundings on the windowed road: the message boxes, the saved settings, the
// icon transplant and, when window is given, the progress window with its message-loop turns
// and its Cancel (the window is the host's context).
BuildHost WindowedBuildHost(Tfprogress* window);

} // namespace tv

#endif
