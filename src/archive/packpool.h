// Members packed side by side: a bounded pool of worker threads, each with
// its own encoder, packs the files of a pass into memory (a large one into a
// scratch file without a name) while the disk walk goes on, and the run's
// own thread writes each member into the archive in archive order, through
// the archive's stream, exactly as a member packed in place: the archive's
// bytes are those of a run with one worker. The walk's messages wait in the
// same order, so that the output reads as that of a run with one worker.
//
// A worker never calls the error routine: a read that fails is carried to
// the member's turn and raised there; a member a worker cannot hold (no
// scratch file, no memory) is packed in place at its turn. The threads are
// those of a worker pool (archive/workerpool.h).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "archive/workerpool.h"
#include "system/options.h"
#include "system/posix.h"

namespace quirn {

class ArcDir;
class Archiver;
class Console;
struct ArchiveState;
struct FILEHDR;
class InStream;
class OutStream;

// Members longer than this are packed into a scratch file, not memory; the
// packed bytes of the members held in memory at one time are kept to about
// this much per worker.
constexpr int32_t PACKED_IN_MEMORY = 4 * 1024 * 1024;

// One member's packed data as a worker left it.
struct PackedData {
    std::vector<uint8_t> bytes;  // the code bytes, or
    int scratch = -1;            // the scratch file that holds them
    int64_t length = 0;
    // The bytes of the coded stream the code bytes cover (fewer than the
    // file's and its check bytes when the packing stopped early).
    int64_t streamBytes = 0;
    int isText = 0;
    // The CRC-32 of the file's bytes as they were packed.
    uint32_t crc32 = 0;
    // A read of the file failed: the member's turn ends the run as a
    // failed read.
    bool readFailed = false;
    // The progress marks drawn while a worker packed it, the last of them
    // a lower-case one when markShowing.
    int64_t marksShown = 0;
    bool markShowing = false;

    // Writes the code bytes into out, through its hooks, with the progress
    // marks its packing in place would show on marks (none for nullptr);
    // returns their count and sets isTextOut.
    int64_t writeTo(OutStream &out, Console *marks, int &isTextOut) const;
};

// One member of a pass, from the walk to its turn; a large one may share
// its packing with a spare thread.
struct PackJob : WorkerPool::Task {
    std::string path;
    FILEINFO info;
    int dirIndex = 0;
    int fd = -1;
    // A later name of a hard-linked file: the first one's name in the
    // archive.
    std::string firstPath;
    // The member whose values it replaces, or nullptr for a new member, and
    // the name entered for a new member.
    FILEHDR *target = nullptr;
    char *name = nullptr;
    // A worker packs it; else (or when the worker could not hold it) it is
    // packed or stored in place at its turn.
    bool byWorker = false;
    bool inPlace = false;
    // A member that does not shrink may be stored (not in a multipart
    // archive).
    bool mayStore = true;
    PackedData packed;
    // The progress marks its worker's encoder has reached, drawn while the
    // run waits for it; its name line is drawn by then.
    std::atomic<int64_t> marksReached{0};
    bool lineShown = false;
};

class PackPool {
public:
    PackPool(const Options &options, ArchiveState &archive, ArcDir &tree, Archiver &archiver, InStream &fileIn,
             Console &console);
    ~PackPool();
    PackPool(const PackPool &) = delete;
    PackPool &operator=(const PackPool &) = delete;

    // Members of the current pass go to workers: the run has more than one
    // worker and the archive is not one compression unit.
    bool enabled();

    // Takes the file open as fd (-1 for an entry without content) for a
    // member: a new one in directory dirIndex, or, with the archive's
    // overWriteEntry set, one in place of the tree's current member;
    // firstPath as for Archiver::addData. The members before it that are
    // ready are written first; while too many are waiting, the oldest is
    // waited for.
    void submit(const char *path, const FILEINFO &info, int dirIndex, int fd, const std::string &firstPath);
    // A message of the walk (a warning when alert is set): shown now when
    // no member waits, else at its place behind them.
    void say(const char *text, bool alert);
    // Members or messages wait to be written or shown.
    bool waiting() const { return !entries_.empty(); }
    // Writes every waiting member and shows every waiting message: before
    // anything else writes to the archive or the console asks.
    void finishAll();
    // Drops what is waiting and stops and joins the workers: on an error or
    // an interrupt, before the run undoes what it wrote, and at its end.
    void stop();

private:
    struct Entry {
        std::unique_ptr<PackJob> job;  // a member, or
        std::string text;              // a message
        bool alert;                    // that is a warning
    };
    struct Worker;

    void show(const char *text, bool alert);
    void start();
    void addWorkerIfBusy();
    void pack(Worker &worker, PackJob &job);
    void finishOldest(bool wait);
    void showProgress(PackJob &job);
    void finishJob(PackJob &job);
    void release(PackJob &job);
    bool isDone(PackJob &job);

    const Options &options_;
    ArchiveState &archive_;
    ArcDir &tree_;
    Archiver &archiver_;
    InStream &fileIn_;
    Console &console_;

    // Owned by the run's thread: the members and messages in archive order,
    // how many members wait and how many packed bytes they may hold.
    std::deque<Entry> entries_;
    int waitingMembers_ = 0;
    int64_t heldBytes_ = 0;
    int maxWaiting_ = 0;
    int64_t maxHeld_ = 0;

    // The workers, made as the members of a pass need them up to the run's
    // number (taken at the first pass that asks: the options are set by
    // then), and their threads.
    bool counted_ = false;
    bool started_ = false;
    WorkerPool pool_;
    std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace quirn
