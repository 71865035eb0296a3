// What the extractor's units share behind sfxextract.h: the text and path helpers, the failures
// of the run, the folder step the writing repeats, and the reader's walk that the writing drives.
#ifndef SFXRUN_H
#define SFXRUN_H

#include <stddef.h>
#include <stdint.h>

#include "sfxextract.h"
#include "sfxqueue.h"

namespace stub {

// The path rules under the system code page's lead-byte test.
bool WithDelimiter(char* path, size_t capacity);
void DropDelimiter(char* path);
// Copies text into out when it fits; false (and out empty) otherwise.
bool CopyText(char* out, size_t capacity, const char* text);
// Appends length bytes of text when they fit; false (out unchanged) otherwise.
bool AppendTo(char* out, size_t capacity, const char* text, size_t length);
// True when text holds nothing but blanks and control characters.
bool IsBlank(const char* text);

// code, with detail as the run's detail text.
Code Fail(ExtractRun& run, Code code, const char* detail);
// A failed system call on an output path: its own code, never 0.
Code SystemFailure(ExtractRun& run, const char* path);
void Pump(ExtractRun& run);
// ErrorCancelled once the environment asks the walk to stop, else 0.
Code StopCode(ExtractRun& run);

// MakeFolder, telling in *made whether this call created the folder.
Code MakeNewFolder(ExtractRun& run, const char* path, bool* made);
// Forgets the last n texts of the list.
void DropLastTexts(TextList& list, uint32_t n);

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
