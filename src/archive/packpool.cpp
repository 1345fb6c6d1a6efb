#include "archive/packpool.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "arcdir/arcdir.h"
#include "arcdir/archivestate.h"
#include "archive/archive.h"
#include "compress/encoder.h"
#include "compress/lza.h"
#include "io/console.h"
#include "io/crc16.h"
#include "io/fastio.h"
#include "io/sink.h"
#include "system/error.h"
#include "system/workerhost.h"

namespace quirn {

namespace {

// How a worker's packing of a member ends early.
struct ReadFailed {};  // a read of the file failed
struct NotHeld {};     // the packed bytes found no room
struct Cancelled {};   // the pool is stopping

// Members that may wait, each with its file open (and perhaps a scratch
// file), per worker and in all: enough that a long member at the head keeps
// no worker idle.
constexpr int WAITING_PER_WORKER = 8;
constexpr int MAX_WAITING = 256;

void copyInfo(FILEINFO &to, const FILEINFO &from)
{
    to.fTime = from.fTime;
    to.fSize = from.fSize;
    std::memcpy(to.fName, from.fName, sizeof to.fName);
    to.fAttr = from.fAttr;
    to.mode = from.mode;
    to.eaSize = from.eaSize;
    to.createTime = from.createTime;
    to.accessTime = from.accessTime;
    to.clampedTimes = from.clampedTimes;
    to.facts = from.facts;
}

}  // namespace

// The marks come out as the code bytes go, as many as the encoder shows
// for the file: one per PROGRESS_STEP bytes of its coded stream (the file
// and its check bytes) that more are still to come after.
int64_t PackedData::writeTo(OutStream &out, Console *showMarks, int &isTextOut) const
{
    if (readFailed)
        fileError();
    isTextOut = isText;
    if (scratch != -1 && hlseek(scratch, 0, FILE_BEGIN) == -1)
        fileError();
    ProgressMarks marks;
    marks.enable(showMarks);
    marks.restart(markShowing);
    const int64_t markCount = (streamBytes + PROGRESS_STEP - 1) / PROGRESS_STEP - 1;
    int64_t shown = marksShown;
    int64_t done = 0;
    while (done < length) {
        const int room = out.room();
        if (room == 0) {
            out.handOn();
            continue;
        }
        const int wanted = static_cast<int>(std::min<int64_t>(room, length - done));
        if (scratch == -1)
            std::memcpy(out.tail(), bytes.data() + done, static_cast<size_t>(wanted));
        else if (hread(scratch, out.tail(), wanted) != wanted)
            fileError();
        out.commit(wanted);
        done += wanted;
        for (; shown < markCount * done / length; ++shown)
            marks.show();
    }
    marks.end();
    return length;
}

// A worker: its own encoder, its own streams and check register; the file
// is read through a source that acts on no interrupt, the code bytes go to
// a sink that keeps them in the job's memory or its scratch file.
struct PackPool::Worker {
    class Source : public ByteSource {
    public:
        explicit Source(const std::atomic<bool> &cancelled) : cancelled_(cancelled) {}
        int read(uint8_t *data, int count) override
        {
            if (cancelled_.load(std::memory_order_relaxed))
                throw Cancelled{};
            const int got = workerRead(fd, data, count);
            if (got < 0)
                throw ReadFailed{};
            return got;
        }
        int fd = -1;

    private:
        const std::atomic<bool> &cancelled_;
    };

    class Sink : public ByteSink {
    public:
        void write(const uint8_t *data, int count) override
        {
            if (packed->scratch != -1) {
                if (!workerWriteAll(packed->scratch, data, count))
                    throw NotHeld{};
                return;
            }
            packed->bytes.insert(packed->bytes.end(), data, data + count);
        }
        PackedData *packed = nullptr;
    };

    explicit Worker(const std::atomic<bool> &cancelled) : source(cancelled)
    {
        in.setSource(&source);
        out.setSink(&sink);
        out.setIntercept(INTERCEPT_SINK);
    }

    void setWipe(bool wipe)
    {
        encoder.setWipe(wipe);
        in.setWipe(wipe);
        out.setWipe(wipe);
    }

    Crc16 crc;
    Crc32 crc32;
    InStream in{crc};
    OutStream out{crc};
    Encoder encoder;
    Source source;
    Sink sink;
};

PackPool::PackPool(const Options &options, ArchiveState &archive, ArcDir &tree, Archiver &archiver,
                   InStream &fileIn, Console &console)
    : options_(options), archive_(archive), tree_(tree), archiver_(archiver), fileIn_(fileIn), console_(console)
{
}

PackPool::~PackPool()
{
    stop();
}

bool PackPool::enabled()
{
    if (archive_.facts.unitCompressed)
        return false;
    if (!counted_)
        pool_.setCapacity(options_.workers);
    counted_ = true;
    return pool_.capacity() > 1;
}

// The limits of a pass; its workers come as its members need them.
void PackPool::start()
{
    started_ = true;
    const int count = pool_.capacity();
    maxWaiting_ = WorkerPool::inFlightLimit(count, WAITING_PER_WORKER, MAX_WAITING);
    maxHeld_ = static_cast<int64_t>(count) * PACKED_IN_MEMORY;
}

// Another worker while there are fewer than the run's number and every one
// is busy (a member is still waiting for one), so that a pass of few
// members makes few encoders. When memory or the host will not have
// another, the pass goes on with the workers it has; without any, every
// member is packed in place. A large member with no other waiting packs on
// two threads while the run has a thread to spare.
void PackPool::addWorkerIfBusy()
{
    if (pool_.workers() > 0 && !pool_.backlog())
        return;
    if (!pool_.roomForAnother())
        return;
    auto worker = std::make_unique<Worker>(pool_.cancelled());
    Worker &made = *worker;
    const bool started = pool_.start([this, &made](WorkerPool::Task &task) {
        auto &job = static_cast<PackJob &>(task);
        made.encoder.setTwoThreads(job.shared);
        pack(made, job);
    });
    if (started)
        workers_.push_back(std::move(worker));
}

void PackPool::pack(Worker &worker, PackJob &job)
{
    PackedData &packed = job.packed;
    worker.source.fd = job.fd;
    worker.sink.packed = &packed;
    try {
        if (job.info.fSize > PACKED_IN_MEMORY) {
            packed.scratch = hcreateScratch();
            if (packed.scratch == -1)
                throw NotHeld{};
        } else {
            // Room for incompressible data at once: the pages the code
            // bytes never reach are never touched, and the buffer is never
            // copied to grow.
            packed.bytes.reserve(static_cast<size_t>(job.info.fSize) + job.info.fSize / 16 + 1024);
        }
        worker.out.reset();
        worker.in.takeCrc32((options_.flags & FLAG_ERROR_RECOVER) ? &worker.crc32 : nullptr, job.info.fSize);
        worker.encoder.countProgress(&job.marksReached);
        packed.length = worker.encoder.pack(worker.in, worker.out, job.info.fSize, packed.isText, job.mayStore);
        packed.streamBytes = worker.encoder.streamBytesCoded();
        packed.crc32 = worker.crc32.value;
        worker.out.flush();
    } catch (const ReadFailed &) {
        packed.readFailed = true;
    } catch (...) {
        // No room for the packed bytes, or the pool is stopping: packed in
        // place at its turn, if it comes. What was packed goes with the job.
        job.inPlace = true;
    }
}

bool PackPool::isDone(PackJob &job)
{
    return !job.byWorker || pool_.isDone(job);
}

void PackPool::submit(const char *path, const FILEINFO &info, int dirIndex, int fd, const std::string &firstPath)
{
    if (!started_)
        start();
    auto job = std::make_unique<PackJob>();
    job->path = path;
    copyInfo(job->info, info);
    job->dirIndex = dirIndex;
    job->fd = fd;
    job->firstPath = firstPath;
    job->target = archive_.overWriteEntry ? tree_.fileHdrCurrPtr : nullptr;
    job->name = tree_.enteredName();
    job->mayStore = !archive_.facts.multipart;
    // Stored members are stored at their turn; a large member of an
    // encrypted archive is packed in place, its plain code bytes never
    // written to a scratch file.
    const int64_t size = info.fSize;
    const bool packs = size > MAX_STORED_LENGTH && !(options_.flags & FLAG_STORE_ONLY);
    const bool large = size > PACKED_IN_MEMORY;
    const bool wantsWorker = packs && !(large && (options_.cryptFlags & CRYPT_ANY));
    if (wantsWorker)
        addWorkerIfBusy();
    job->byWorker = wantsWorker && !workers_.empty();
    job->mayShare = size >= Encoder::TWO_THREAD_MIN;
    const int64_t held = job->byWorker && !large ? size : 0;

    while (!entries_.empty() && (!entries_.front().job || isDone(*entries_.front().job)))
        finishOldest(false);
    while (waitingMembers_ >= maxWaiting_ || (held > 0 && waitingMembers_ > 0 && heldBytes_ + held > maxHeld_))
        finishOldest(true);

    PackJob *const raw = job.get();
    entries_.push_back(Entry{std::move(job), {}, false});
    waitingMembers_++;
    heldBytes_ += held;
    if (raw->byWorker)
        pool_.submit(*raw);
}

void PackPool::say(const char *text, bool alert)
{
    if (entries_.empty())
        show(text, alert);
    else
        entries_.push_back(Entry{nullptr, text, alert});
}

void PackPool::show(const char *text, bool alert)
{
    if (alert)
        console_.warn(text);
    else
        console_.print(text);
}

void PackPool::finishAll()
{
    while (!entries_.empty())
        finishOldest(true);
}

// The oldest entry: a message is shown, a member waited for (looking for
// interrupts meanwhile) and written.
void PackPool::finishOldest(bool wait)
{
    Entry &entry = entries_.front();
    if (entry.job) {
        PackJob &job = *entry.job;
        if (wait && job.byWorker)
            pool_.waitFor(job, [this, &job] { showProgress(job); });
        finishJob(job);
    } else {
        show(entry.text.c_str(), entry.alert);
    }
    entries_.pop_front();
}

// A member the run waits for shows its name line and its marks as its
// worker's encoder reaches them, the marks its packing in place would
// show, not all at its turn; writing it at its turn goes on from the marks
// drawn.
void PackPool::showProgress(PackJob &job)
{
    if ((options_.flags & FLAG_STEALTH) || !console_.showsProgress())
        return;
    if (!job.lineShown) {
        archiver_.showAddingLine(&job.info);
        console_.flush();
        job.lineShown = true;
        job.packed.markShowing = false;
    }
    const int64_t due = job.marksReached.load(std::memory_order_relaxed);
    if (job.packed.marksShown >= due)
        return;
    ProgressMarks marks;
    marks.enable(&console_);
    marks.restart(job.packed.markShowing);
    for (; job.packed.marksShown < due; ++job.packed.marksShown)
        marks.show();
    job.packed.markShowing = marks.showing();
}

void PackPool::finishJob(PackJob &job)
{
    waitingMembers_--;
    if (job.byWorker && job.info.fSize <= PACKED_IN_MEMORY)
        heldBytes_ -= job.info.fSize;
    // A member to pack in place starts from the file's beginning again, its
    // line drawn anew over the one drawn while it was waited for.
    if (job.inPlace && hlseek(job.fd, 0, FILE_BEGIN) == -1)
        fileError();
    if (job.inPlace && job.lineShown)
        console_.put('\r');
    fileIn_.own(job.fd);
    job.fd = -1;
    archiver_.addPacked(job, fileIn_);
    fileIn_.close();
    release(job);
}

// The job's file and scratch file are closed, its code bytes dropped (and
// overwritten first in a run that encrypts).
void PackPool::release(PackJob &job)
{
    if (job.fd != -1)
        hrelease(job.fd);
    job.fd = -1;
    if (job.packed.scratch != -1)
        hrelease(job.packed.scratch);
    job.packed.scratch = -1;
    if (archive_.wipes)
        std::fill(job.packed.bytes.begin(), job.packed.bytes.end(), 0);
    std::vector<uint8_t>().swap(job.packed.bytes);
}

void PackPool::stop()
{
    if (!started_ && entries_.empty())
        return;
    pool_.stop();
    for (auto &worker : workers_)
        worker->setWipe(archive_.wipes);
    workers_.clear();
    for (Entry &entry : entries_)
        if (entry.job)
            release(*entry.job);
    entries_.clear();
    waitingMembers_ = 0;
    heldBytes_ = 0;
    started_ = false;
}

}  // namespace quirn
