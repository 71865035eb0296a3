// The extractor's writing side (see sfxextract.h): the pieces from the reader written in archive
// order, on this thread or by the writer threads, into output files.
#include <string.h>

#include "sfxpath.h"
#include "sfxrun.h"
#include "sfxwalk.h"
#include "sfxwriters.h"
#include "u_shared.h"

namespace stub {

namespace {

// Gives the open file the entry's time; an entry without a valid DOS time keeps the file's own.
bool SetFileTimeFrom(osfs::Handle h, int32_t fileTime) {
    sfx::LocalTime t;
    return !sfx::LocalFromDosTime(static_cast<uint32_t>(fileTime), &t) ||
           osfs::SetLastWriteTime(h, t);
}

// Files of one block at most (as the maker writes them), other than the program to run and the
// self-delete helper, go whole to the writer threads; larger ones are written on the extracting
// thread as they are inflated. That thread creates every file in archive order and is the bound of
// a run: writing a file of a few MiB there would hold back the creation of the files behind it.
const int64_t PoolFileLimit = sfx::SourceBlockSize;

// Stands for "a writer thread failed": the pool's failure is then the run's.
const Code PoolFailed = 0xFFFFFFFFu;

// What the writer threads leave to the run: the first failure of theirs in archive order (code 0:
// none), with the folders the run had made before that job, and its detail.
struct PoolResult {
    Code code;
    uint32_t foldersBefore;
    char detail[DetailCapacity];
};

// The writer's side: the file being written on this thread, if any, the small file being
// gathered for the writer threads, and what the writer threads hold.
struct Writer {
    Piece* file; // its start piece, which holds the path and the entry
    osfs::Handle out;
    bool spare;       // out is the spare that takes the place of a file there before
    int64_t written;  // bytes of that file written so far
    bool passOver;    // the file is the helper's copy, which has no free name: nothing is written
    WriterPool* pool; // 0: every file is written on this thread
    FileJob* job;
    bool lanesUsed; // the writers create files too: a folder changes only once they are there
    // The folder of the last file handed over (its path's first folderLength bytes) and its lane:
    // an archive holds its files folder by folder.
    char folder[PathCapacity];
    size_t folderLength;
    uint8_t folderLane;
    bool folderKnown;
    uint32_t files;    // file entries met: the next one's place
    PoolResult pooled; // as far as the jobs taken back tell
};

// Gives a complete new file its time and attributes while it is open, so that both land on the
// file written, then closes it; a new file has the archive attribute alone already. A time or
// attribute that cannot be restored is a failure of its own: the file is not as it was stored.
// The file is closed in every case.
bool FinishOutput(osfs::Handle out, const char* path, const sfx::SfxEntryHeader& e) {
    bool ok = SetFileTimeFrom(out, e.FileTime);
    uint32_t attributes = uint32_t(e.Attributes);
    if (ok && attributes != sfx::AttrArchive)
        ok = osfs::SetOpenFileAttributes(out, path, attributes);
    uint32_t code = osfs::LastError();
    osfs::Close(out);
    if (!ok) osfs::SetLastError(code);
    return ok;
}

// A complete spare, its checksum matched, gets its time while it is open and is closed; after a
// failure it is removed again.
bool CloseSpare(osfs::Handle out, const char* path, const sfx::SfxEntryHeader& e) {
    bool ok = SetFileTimeFrom(out, e.FileTime);
    uint32_t code = osfs::LastError();
    osfs::Close(out);
    if (ok) return true;
    osfs::RemoveSpare(path);
    osfs::SetLastError(code);
    return false;
}

// The closed spare takes the place of the file at path by one rename, then the attributes go on
// the file now at path (the Windows call sets them by the path). Until the rename the old file
// stays as it was, and after a failure there too.
bool PlaceSpare(const char* path, const sfx::SfxEntryHeader& e) {
    if (!osfs::PutSpareInPlace(path)) {
        uint32_t code = osfs::LastError();
        osfs::RemoveSpare(path);
        osfs::SetLastError(code);
        return false;
    }
    uint32_t attributes = uint32_t(e.Attributes);
    return attributes == sfx::AttrArchive || osfs::SetAttributes(path, attributes);
}

bool FinishSpare(osfs::Handle out, const char* path, const sfx::SfxEntryHeader& e) {
    return CloseSpare(out, path, e) && PlaceSpare(path, e);
}

// Writes a job's data pieces into out, in order.
bool WritePieces(osfs::Handle out, FileJob* job) {
    bool ok = true;
    for (Piece* p = job->data; ok && p; p = p->next)
        ok = osfs::Write(out, p->Bytes(), p->length);
    return ok;
}

// On a writer thread: a file stands where a job creates its file. The job's data goes into the
// spare that is to replace it, complete with its time; the pool puts it in place when the job's
// turn comes (PutJobInPlace).
Code WriteSpare(FileJob* job) {
    const char* path = job->start->Path();
    Code code = osfs::CheckReplaceable(path);
    if (code != 0) return code;
    osfs::Handle out = osfs::CreateSpare(path);
    if (!out) return sfx::LastErrorOr(sfx::ErrorUnknownFailure);
    if (!WritePieces(out, job)) {
        code = sfx::LastErrorOr(sfx::ErrorUnknownFailure);
        osfs::Close(out);
        osfs::RemoveSpare(path);
        return code;
    }
    if (!CloseSpare(out, path, job->start->e)) return sfx::LastErrorOr(sfx::ErrorUnknownFailure);
    job->found = true;
    return 0;
}

// On a writer thread, once every file before it is written: the found job's spare replaces the
// file that stood at its name.
Code PutJobInPlace(FileJob* job) {
    return PlaceSpare(job->start->Path(), job->start->e)
               ? 0
               : sfx::LastErrorOr(sfx::ErrorUnknownFailure);
}

// On a writer thread: the data of a small file into the file created for it, or into a new file
// it creates now. Nothing of the run is touched here.
Code WriteJob(FileJob* job) {
    osfs::Handle out = job->out;
    job->out = 0; // the writer's to close now
    if (!out) {
        out = osfs::CreateNew(job->start->Path());
        if (!out && osfs::LastError() == osfs::ErrorFileExists) return WriteSpare(job);
        if (!out) return sfx::LastErrorOr(sfx::ErrorUnknownFailure);
        job->created = true;
    }
    if (!WritePieces(out, job)) {
        uint32_t code = sfx::LastErrorOr(sfx::ErrorUnknownFailure);
        osfs::Close(out);
        return code;
    }
    if (!FinishOutput(out, job->start->Path(), job->start->e))
        return sfx::LastErrorOr(sfx::ErrorUnknownFailure);
    return 0;
}

// A file this run created and that is not to stay.
void RemoveWritten(const char* path) {
    osfs::SetAttributes(path, 0);
    osfs::RemoveFile(path);
}

// Counts a written job into DoneSize, with one refresh per block as for the files written here.
void CountJob(ExtractRun& run, const FileJob* job) {
    run.DoneSize += job->writtenBytes;
    for (uint32_t i = 0; i < job->writtenPieces; ++i)
        if (run.env.RefreshProgress) run.env.RefreshProgress(run.env.context);
}

// The first failure of a writer thread in archive order becomes the run's.
void NotePoolFailure(Writer& wr, const FileJob* job, Code code) {
    wr.pooled.code = code;
    wr.pooled.foldersBefore = job->foldersBefore;
    CopyText(wr.pooled.detail, DetailCapacity, job->start->Path());
}

// A job taken back from the writer threads, in archive order: a file they wrote goes on the
// list, and the first failure is the run's. The file that failed keeps no wrong bytes, and one
// writer would not have started anything behind that failure: the files the run created there
// are removed again (never a file that a writer did not create: it was there before the run), and
// so are the spares whose turn never came. A file replaced is not the run's to remove.
void TakeBack(ExtractRun& run, Writer& wr, FileJob* job) {
    const char* path = job->start->Path();
    osfs::Close(job->out); // a job no writer took, after a failure
    job->out = 0;
    bool ours = job->lane == OpenLane || job->created;
    if (wr.pooled.code != 0 || job->code != 0 || job->state != JobDone) {
        if (ours) RemoveWritten(path);
        if (job->state == JobFound) osfs::RemoveSpare(path);
        if (wr.pooled.code == 0 && job->code != 0) NotePoolFailure(wr, job, job->code);
    } else if (job->found) {
        CountJob(run, job);
    } else if (!AppendText(run.ExtractedFiles, path)) {
        RemoveWritten(path);
        NotePoolFailure(wr, job, osfs::ErrorNotEnoughMemory);
    } else {
        CountJob(run, job);
    }
    FreeJob(job);
}

// Takes back the jobs the writer threads have finished, in archive order; false once one of
// them failed.
bool FollowPool(ExtractRun& run, Writer& wr) {
    if (!wr.pool) return true;
    while (FileJob* job = TakeFinished(*wr.pool))
        TakeBack(run, wr, job);
    return wr.pooled.code == 0;
}

// Waits until the writer threads have written every file handed to them and each is taken back,
// so that this thread can go on with what must come after them; PoolFailed when one of them
// failed.
Code FlushPool(ExtractRun& run, Writer& wr) {
    if (!wr.pool) return 0;
    for (;;) {
        while (!WaitIdle(*wr.pool, PollMs))
            Pump(run);
        if (!FollowPool(run, wr)) return PoolFailed;
        if (Empty(*wr.pool)) return 0;
    }
}

// The folder lane for a file at path, OpenLane where the system cannot tell its folder (the file
// is then created here, in archive order).
uint8_t LaneFor(Writer& wr, const char* path) {
    size_t folder = sfx::ParentLength(path, strlen(path), osfs::IsLeadByte);
    if (wr.folderKnown && folder == wr.folderLength && memcmp(path, wr.folder, folder) == 0)
        return wr.folderLane;
    uint64_t key;
    uint8_t lane = osfs::FolderKey(path, &key) ? LaneOf(key) : OpenLane;
    if (folder < sizeof wr.folder) {
        memcpy(wr.folder, path, folder);
        wr.folderLength = folder;
        wr.folderLane = lane;
        wr.folderKnown = true;
    }
    return lane;
}

// Before a folder is made or changed, the writer threads create what was handed over for the
// folder it stands in, as one writer would have created it first: a file of the same name then
// stands there. Where the system cannot tell that folder (it is not there yet: the folders on the
// way are made too), every file handed over is written first.
Code SettleFolderAround(ExtractRun& run, Writer& wr, const char* path) {
    wr.folderKnown = false; // the folders may change
    if (!wr.lanesUsed) return 0;
    char folder[PathCapacity];
    CopyText(folder, sizeof folder, path);
    sfx::RemoveDelimiter(folder, osfs::IsLeadByte);
    uint64_t key;
    if (!osfs::FolderKey(folder, &key)) return FlushPool(run, wr);
    while (!WaitLaneIdle(*wr.pool, LaneOf(key), PollMs)) {
        if (!FollowPool(run, wr)) return PoolFailed;
        Pump(run);
    }
    return 0;
}

// A name for the helper's copy is free when nothing is there or the file there can be written: a
// helper that another archive started still runs from its copy and holds it.
bool IsFreeName(const char* path) {
    if (osfs::GetAttributes(path) == osfs::InvalidAttributes) return true;
    osfs::Handle h = osfs::OpenWrite(path);
    osfs::Close(h);
    return h != 0;
}

// The helper's start piece under its own name when that is free, else under the first free
// numbered one in the same folder ("xsfxdel~1.exe", ...). When none is free, 0, the piece still
// the caller's. When memory runs out, the piece keeps its name and the file's creation tells what
// is wrong.
Piece* UnderFreeHelperName(Piece* p) {
    if (IsFreeName(p->Path())) return p;
    const size_t extension = 4; // ".exe"
    size_t stem = p->length - extension;
    char name[PathCapacity];
    if (p->length + 3 > sizeof name) return p; // two digits more and the terminator
    for (uint32_t number = 1; number <= sfx::SelfDeleteCopyNumbers; ++number) {
        char digits[4];
        size_t count = 0;
        for (uint32_t left = number; left != 0; left /= 10)
            digits[count++] = char('0' + left % 10);
        memcpy(name, p->Path(), stem);
        for (size_t i = 0; i < count; ++i)
            name[stem + i] = digits[count - 1 - i];
        memcpy(name + stem + count, p->Path() + stem, extension + 1);
        if (!IsFreeName(name)) continue;
        Piece* renamed = NewPiece(PieceFileStart, uint32_t(stem + count + extension));
        if (!renamed) return p;
        renamed->e = p->e;
        memcpy(renamed->Path(), name, renamed->length + 1);
        FreePiece(p);
        return renamed;
    }
    return 0;
}

// No name is free for the helper's copy: the files are extracted all the same, the archive only
// stays after the run. The copy's data is passed over; why it was refused is kept for the run's
// end, with the helper's own name.
Code PassOverHelper(ExtractRun& run, Writer& wr, Piece* p) {
    run.HelperRefused = sfx::LastErrorOr(osfs::ErrorSharingViolation);
    CopyText(run.HelperPath, PathCapacity, p->Path());
    wr.file = p;
    wr.passOver = true;
    return 0;
}

// Opens the output of a file entry, on this thread and in archive order: a new file where nothing
// stands. Where the file system finds a file of that name (one the writer threads may still hold,
// under the same name or one the system takes as the same: another case, a short name), they
// finish first, as one writer would have; then the spare that replaces that file is opened.
Code OpenOutput(ExtractRun& run, Writer& wr, const char* path, osfs::Handle* out, bool* spare) {
    *spare = false;
    *out = osfs::CreateNew(path);
    if (*out) return 0;
    if (osfs::LastError() != osfs::ErrorFileExists) return SystemFailure(run, path);
    Code code = FlushPool(run, wr);
    if (code != 0) return code;
    code = osfs::CheckReplaceable(path);
    if (code != 0) return Fail(run, code, path);
    *out = osfs::CreateSpare(path);
    if (!*out) return SystemFailure(run, path);
    *spare = true;
    return 0;
}

// An existing folder gets the entry's attributes. The writer threads may still fail on a file
// before it, and then one writer would not have touched it: so they finish first.
Code SetFolderAttributes(ExtractRun& run, Writer& wr, const char* path, uint32_t attributes) {
    if (osfs::GetAttributes(path) == attributes) return 0;
    Code code = FlushPool(run, wr);
    if (code != 0) return code;
    if (!osfs::SetAttributes(path, attributes)) return SystemFailure(run, path);
    return 0;
}

Code WriteFolder(ExtractRun& run, Writer& wr, Piece* p) {
    bool made = false;
    Code code = SettleFolderAround(run, wr, p->Path());
    if (code == 0) code = MakeNewFolder(run, p->Path(), &made);
    if (code == 0 && p->checked) {
        // A folder made just now has the attributes a folder starts with.
        uint32_t attributes = uint32_t(p->e.Attributes);
        if (!made)
            code = SetFolderAttributes(run, wr, p->Path(), attributes);
        else if (attributes != sfx::AttrFolder && !osfs::SetAttributes(p->Path(), attributes))
            code = SystemFailure(run, p->Path());
    }
    Pump(run);
    return code; // a folder whose checksum failed: its failure comes next
}

// A file written on this thread. Every earlier file is finished before it starts; a new file's
// path goes on the list once the file is there (a file replaced never does: it is not the run's
// to remove).
Code StartFile(ExtractRun& run, Writer& wr, Piece* p) {
    Code code = FlushPool(run, wr);
    if (code != 0) {
        FreePiece(p);
        return code;
    }
    if (p->e.IsSelfDeleteHelper) {
        Piece* named = UnderFreeHelperName(p);
        if (!named) return PassOverHelper(run, wr, p);
        p = named;
    }
    wr.file = p;
    const char* path = p->Path();
    if (p->e.IsExecutableFile) CopyText(run.ExecutablePath, PathCapacity, path);
    code = OpenOutput(run, wr, path, &wr.out, &wr.spare);
    if (code != 0) return code;
    if (p->e.IsSelfDeleteHelper) {
        CopyText(run.HelperPath, PathCapacity, path);
    } else if (!wr.spare && !AppendText(run.ExtractedFiles, path)) {
        osfs::Close(wr.out);
        wr.out = 0;
        RemoveWritten(path);
        return Fail(run, osfs::ErrorNotEnoughMemory, path);
    }
    return 0;
}

Code WriteData(ExtractRun& run, Writer& wr, Piece* p) {
    if (wr.passOver) {
        run.DoneSize += p->length;
        return 0;
    }
    if (!osfs::Write(wr.out, p->Bytes(), p->length)) return SystemFailure(run, wr.file->Path());
    run.DoneSize += p->length;
    wr.written += p->length;
    if (run.env.RefreshProgress) run.env.RefreshProgress(run.env.context);
    Pump(run);
    return 0;
}

// A file written on this thread that did not reach its end (a failure, a stop): a spare goes and
// leaves the old file as it was; a new file goes too, rather than keep wrong bytes, and leaves
// the list (its path is the last one there: every earlier file was taken back before it began).
void DropUnfinished(ExtractRun& run, Writer& wr) {
    const char* path = wr.file->Path();
    osfs::Close(wr.out);
    run.DoneSize -= wr.written; // the progress counts what is on disk
    if (wr.spare) {
        osfs::RemoveSpare(path);
        return;
    }
    RemoveWritten(path);
    const char* last = PreviousText(run.ExtractedFiles, 0);
    if (last && strcmp(last, path) == 0) DropLastTexts(run.ExtractedFiles, 1);
    if (wr.file->e.IsSelfDeleteHelper) run.HelperPath[0] = 0;
}

// Closes the file written on this thread: a complete one with its time and attributes (a spare
// then takes its file's place), one that failed is dropped. It is closed on every way out.
Code EndFile(ExtractRun& run, Writer& wr, bool complete) {
    if (!wr.file) return 0;
    Code code = 0;
    const char* path = wr.file->Path();
    if (wr.out && !complete)
        DropUnfinished(run, wr);
    else if (wr.out && !(wr.spare ? FinishSpare(wr.out, path, wr.file->e)
                                  : FinishOutput(wr.out, path, wr.file->e)))
        code = SystemFailure(run, path);
    FreePiece(wr.file);
    wr.file = 0;
    wr.out = 0;
    wr.spare = false;
    wr.written = 0;
    wr.passOver = false;
    return code;
}

bool ForPool(const Writer& wr, const sfx::SfxEntryHeader& e) {
    return wr.pool && e.FileSize <= PoolFileLimit && !e.IsExecutableFile && !e.IsSelfDeleteHelper;
}

// The gathered small file written here instead, as far as it was read, once the files before it
// are written: one whose checksum failed (it is dropped then, as one writer drops it), one that
// replaces a file, or one in more blocks than a gathered file may hold (each piece costs its own
// memory; the maker writes one block for such a file).
Code WriteGatheredHere(ExtractRun& run, Writer& wr) {
    FileJob* job = wr.job;
    wr.job = 0;
    Piece* start = job->start;
    job->start = 0; // StartFile keeps it
    Code code = StartFile(run, wr, start);
    for (Piece* p = job->data; code == 0 && p; p = p->next)
        code = WriteData(run, wr, p);
    FreeJob(job);
    return code;
}

// Hands the job over, waiting for room as long as it takes; PoolFailed once a failure of the
// writers is taken back meanwhile: nothing behind it is to be written, so the job goes, and so
// does the file this thread created for it.
Code HandOverWaiting(ExtractRun& run, Writer& wr, FileJob* job) {
    job->foldersBefore = run.CreatedFolders.count;
    while (!HandOver(*wr.pool, job, PollMs)) {
        if (!FollowPool(run, wr)) {
            bool created = job->out != 0;
            osfs::Close(job->out);
            job->out = 0;
            if (created) RemoveWritten(job->start->Path());
            FreeJob(job);
            return PoolFailed;
        }
        Pump(run);
    }
    return 0;
}

// A small file complete with its checksum goes to the writer threads: to its folder's lane, for a
// writer to create it, or created here, in archive order, and open. Where the file system finds a
// file there already, which is the rare case, this thread replaces it, through the spare.
Code HandOverJob(ExtractRun& run, Writer& wr) {
    const char* path = wr.job->start->Path();
    uint8_t lane = LaneFor(wr, path);
    if (lane != OpenLane) {
        FileJob* job = wr.job;
        wr.job = 0;
        job->lane = lane;
        wr.lanesUsed = true;
        return HandOverWaiting(run, wr, job);
    }
    osfs::Handle out = osfs::CreateNew(path);
    if (!out && osfs::LastError() == osfs::ErrorFileExists) {
        Code code = WriteGatheredHere(run, wr);
        return code != 0 ? code : EndFile(run, wr, true);
    }
    FileJob* job = wr.job;
    wr.job = 0;
    if (!out) {
        Code code = SystemFailure(run, path);
        FreeJob(job);
        return code;
    }
    job->out = out;
    return HandOverWaiting(run, wr, job);
}

// Data pieces a gathered file may hold before it is written here instead: with every block
// holding at least one byte, a gathered file then takes at most its size and that many pieces.
const uint32_t GatherPieces = 64;

Code WritePiece(ExtractRun& run, Writer& wr, Piece* p) {
    Code code = 0;
    switch (p->kind) {
    case PieceFolder:
        code = WriteFolder(run, wr, p);
        break;
    case PieceFileStart:
        ++wr.files;
        if (!ForPool(wr, p->e)) return StartFile(run, wr, p); // the piece stays with the file
        wr.job = NewJob(p, wr.files - 1);
        if (wr.job) return 0;
        code = Fail(run, osfs::ErrorNotEnoughMemory, p->Path());
        break;
    case PieceData:
        if (wr.job && wr.job->pieces < GatherPieces) {
            AddData(wr.job, p);
            return 0;
        }
        if (wr.job) code = WriteGatheredHere(run, wr);
        if (code == 0) code = WriteData(run, wr, p);
        break;
    case PieceFileEnd:
        if (wr.job)
            code = HandOverJob(run, wr);
        else
            code = EndFile(run, wr, true);
        break;
    }
    FreePiece(p);
    return code;
}

// The end of the stream: the reader's code, after the file it was reading is written as far as
// it got.
Code EndOfStream(ExtractRun& run, Writer& wr, const PieceQueue& q) {
    if (q.code == 0) return 0;
    Code code = wr.job ? WriteGatheredHere(run, wr) : 0;
    if (code != 0) return code;
    CopyText(run.detail, DetailCapacity, q.detail);
    return q.code;
}

// Removes the folders the run made after the first n it made, last first: they came behind a
// failure, and hold nothing of the run's any more.
void RemoveFoldersAfter(ExtractRun& run, uint32_t n) {
    uint32_t behind = run.CreatedFolders.count - n;
    const char* d = PreviousText(run.CreatedFolders, 0);
    for (uint32_t i = 0; i < behind && d; ++i, d = PreviousText(run.CreatedFolders, d))
        RemoveFolderTree(d);
    DropLastTexts(run.CreatedFolders, behind);
}

// Stops the writer threads once each has finished its file, takes every job back, and gives what
// they leave to the run.
const PoolResult& StopWriters(ExtractRun& run, Writer& wr) {
    FlushPool(run, wr);
    StopPool(*wr.pool); // its writers have ended
    FollowPool(run, wr);
    return wr.pooled;
}

// The end of the writer threads. A failure of theirs comes before any of this thread's in archive
// order, and gives the run its code: what was made behind it, files and folders, is removed again.
Code EndPool(ExtractRun& run, Writer& wr, Code code) {
    if (!wr.pool) return code;
    const PoolResult& result = StopWriters(run, wr);
    if (result.code == 0) return code;
    RemoveFoldersAfter(run, result.foldersBefore);
    CopyText(run.detail, DetailCapacity, result.detail);
    return result.code;
}

// The next piece from the reader. Before this thread waits for one, the writer threads start on
// the files that wait for them, however few.
Piece* NextPiece(PieceQueue& q, Writer& wr, bool* end) {
    Piece* p = Pop(q, 0, end);
    if (p || *end) return p;
    if (wr.pool) Nudge(*wr.pool);
    return Pop(q, PollMs, end);
}

// Writes the pieces in archive order until the stream ends or a piece fails: the code is the
// first failure in archive order, the reader's or a writer's. Without a reader thread
// (sameThread) this thread reads each piece when the queue is empty.
Code WriteAll(ExtractRun& run, PieceQueue& q, Reader* sameThread, WriterPool* pool) {
    Writer wr;
    memset(&wr, 0, sizeof wr);
    wr.pool = pool;
    Code code = 0;
    while (code == 0) {
        if (!FollowPool(run, wr)) break;
        bool end = false;
        Piece* p = NextPiece(q, wr, &end);
        if (end) {
            code = EndOfStream(run, wr, q);
            break;
        }
        if (!p) { // the reader is still at work: keep the window answering meanwhile
            if (sameThread)
                ReadStep(*sameThread);
            else
                Pump(run);
            continue;
        }
        code = StopCode(run);
        if (code != 0) {
            FreePiece(p);
            break;
        }
        code = WritePiece(run, wr, p);
    }
    EndFile(run, wr, false);
    FreeJob(wr.job);
    return EndPool(run, wr, code);
}

int WriterCount(const ExtractRun& run) {
    if (run.WriterThreads > 0) return run.WriterThreads - 1;
    int processors = int(osfs::ProcessorCount());
    return processors < 2 ? 0 : processors < MaxWriters ? processors : MaxWriters;
}

} // namespace

Code ExtractPass(ExtractRun& run) {
    PieceQueue q;
    Reader reader;
    StartReading(reader, run, &q);
    osfs::Thread thread = 0;
    if (InitQueue(q, true)) thread = osfs::StartThread(ReadAll, &reader);
    if (!thread) { // one thread does both, a piece at a time
        ReleaseQueue(q);
        InitQueue(q, false);
    }
    WriterPool pool;
    int writers = WriterCount(run);
    bool pooled = writers > 0 && StartPool(pool, writers, WriteJob, PutJobInPlace);
    Code code = WriteAll(run, q, thread ? 0 : &reader, pooled ? &pool : 0);
    if (pooled) ReleasePool(pool);
    StopReader(q);
    if (thread) osfs::JoinThread(thread);
    ReleaseQueue(q);
    return code;
}

} // namespace stub
