// What the extractor's units share behind sfxextract.h: the text and path helpers, the failures
// of the run and the folder step the writing repeats.
#ifndef SFXRUN_H
#define SFXRUN_H

#include <stddef.h>
#include <stdint.h>

#include "sfxextract.h"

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

} // namespace stub

#endif
