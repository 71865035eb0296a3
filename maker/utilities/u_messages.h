// The maker's own message texts. Everything the user reads is ANSI text in code page 936, so the
// texts are the code page 936 bytes of their readable UTF-8 rows in u_messages.txt, generated into
// u_messagetexts.cpp at build time (cmake/gen_texts.py).
#ifndef U_MESSAGES_H
#define U_MESSAGES_H

#include <initializer_list>
#include <string>

namespace tv {

// Validation of a build request ("%s" stands for the paths named).
extern const char MsgSourceNotFound[];     // Source
extern const char MsgExecutableNotFound[]; // ExecutableFile
extern const char MsgExecutableOutside[];  // ExecutableFile, then Source
extern const char MsgTargetIsExecutable[]; // Target: the same file as ExecutableFile
extern const char MsgOverwriteTarget[];    // the question before an existing target is replaced

// End of a build.
extern const char MsgBuildSucceeded[];
extern const char MsgBuildAborted[];         // a cancel that deleted the target
extern const char MsgBuildAbortedNoTarget[]; // a cancel before any target existed

// Errors that leave a build.
extern const char MsgCompressionError[];
extern const char MsgFileTooLarge[];    // full source path: a file the format cannot hold
extern const char MsgArchiveTooLarge[]; // full source path: the archive would pass 2 GiB there
extern const char MsgNoTargetFolder[];  // Target: a target path without a folder part
// Full source path: a name Windows takes for a device or cuts short, which no archive may hold.
extern const char MsgReservedName[];
// ExecutableFile, then Source: a program to run that the scan of the source did not find.
extern const char MsgExecutableNotStored[];
// Folder, then the system's text of the failure: a folder of the source whose listing failed.
extern const char MsgFolderNotListed[];
// The link (a folder of the tree), then the folder it lies in and leads back to.
extern const char MsgFolderLoop[];
// Full source path, then the limit: a name no extraction folder leaves room for.
extern const char MsgPathTooLong[];
// Target: an existing file of the source, not an archive the maker wrote.
extern const char MsgTargetInSource[];
// Source: a tree whose files hold no byte, which no extractor accepts.
extern const char MsgNothingToExtract[];
// Full source path: a file whose size or times moved between its first open and its last read.
extern const char MsgFileChanged[];

// Start-up and progress display.
extern const char MsgInternalError[];
extern const char MsgBadSourceDateEpoch[]; // the value: a SOURCE_DATE_EPOCH that is no epoch
extern const char MsgInitialization[];

// Every text above, for telling the maker's own messages (code page 936) from other texts.
extern const char* const MessageTexts[];
extern const int MessageTextCount;

// The pattern with each "%s" replaced by the next argument, in order. The arguments are inserted
// as they are, so a "%" inside a path is never taken as a format.
std::string FillMessage(const char* pattern, std::initializer_list<std::string> args);

} // namespace tv

#endif
