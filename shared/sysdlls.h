// The programs load system DLLs from the system folder only. Windows looks for a DLL that is not
// a known system DLL in the program's own folder first, and an archive typically runs from a
// downloads folder where anyone may have left a "version.dll". So each program imports only
// kernel32 in its image; every other system DLL is loaded on first use from the system folder
// (the tables cmake/sysimports.py writes), and the process's default DLL search is narrowed to
// the system folder for the loads the system DLLs make themselves.
#ifndef SYSDLLS_H
#define SYSDLLS_H

namespace sysdlls {

// Narrows the process's default DLL search to the system folder. Each program calls it as its
// first act, before anything can make a system DLL load another one.
void RestrictSearch();

// Loads, from the system folder, the DLLs that the system's window support loads later on its
// own in a way that may not follow the narrowed search (Wine resolves the delayed imports of its
// own DLLs through the program's folder first). Already in the process, they are found there
// instead. For the programs that open windows, right after RestrictSearch.
void PreloadForWindows();

} // namespace sysdlls

#endif
