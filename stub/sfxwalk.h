// The extraction's reader: the second walk of the archive, which reads and inflates it ahead of
// the writer, in archive order, on a thread of its own or piece by piece on the writer's. The
// walk's other passes (opening, the scan, the test pass) are behind sfxextract.h.
#ifndef SFXWALK_H
#define SFXWALK_H

#include <stdint.h>

#include "sfxextract.h"
#include "sfxformat.h"
#include "sfxqueue.h"

namespace stub {

// The reader's walk: where the next entry starts, and the entry it is reading.
struct ExtractWalk {
    int64_t next;
    const char* outputFolder; // the run's, read only while the walk lasts
    const char* tempFolder;   // for the self-delete helper; 0 when the system gives none
    sfx::SfxEntryHeader e;
    char path[PathCapacity]; // where the entry goes
    uint32_t checksum;       // the sum of its name and content bytes so far
    bool inContent;          // between a file's header and its checksum
    int64_t done;            // content bytes of that file read so far
};

// The reader of the extraction: the run's ArchiveReader and a walk of its own. It touches nothing
// else of the run; its failures reach the writer through the queue.
struct Reader {
    ArchiveReader* in;
    ExtractWalk w;
    char tempFolder[PathCapacity];
    PieceQueue* queue;
};

// Starts the walk on the run's thread (the environment gives the temp folder); from then on the
// run's reader is the Reader's.
void StartReading(Reader& r, ExtractRun& run, PieceQueue* queue);
// Reads the next piece and hands it on, then ends the stream after the last entry or the first
// failure; false once the stream is over or the writer has stopped.
bool ReadStep(Reader& r);
// ReadStep until the stream ends: the body of the reader's thread.
void ReadAll(void* reader);

} // namespace stub

#endif
