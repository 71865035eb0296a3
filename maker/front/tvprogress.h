// The arithmetic of the build progress display: where the two bars stand and what the size line
// says, for one progress update. The window only puts these values on screen.
#ifndef TVPROGRESS_H
#define TVPROGRESS_H

#include <stdint.h>

#include <string>

namespace tv {

// Both bars count in this many steps.
const int32_t ProgressMax = 1000;

struct ProgressView {
    int32_t FilePosition;
    int32_t TotalPosition;
    bool SetSizeText; // false: the size line keeps what it shows
    std::string SizeText;
};

// fileDone of fileSize bytes of the current file are done; doneTotal bytes of the files finished
// before it, of total bytes in all.
ProgressView ComputeProgress(int32_t fileDone, int32_t fileSize, int64_t doneTotal, int64_t total);

} // namespace tv

#endif
