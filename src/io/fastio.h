// The buffered streams through which every archive byte passes: an input
// stream, an output stream and a directory-data stream, with big-endian
// numbers and logical positions that count from the byte after the leading
// magic. Each stream owns its buffer and carries its own hooks: the CRC-16
// over stretches of input, output and directory data (into the run's one
// register), a cipher over stretches of input and output; the output stream
// is a chain of pieces (see "The output chain" below).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "io/crc16.h"
#include "io/crc32.h"
#include "io/sink.h"
#include "system/utf8.h"

namespace quirn {

constexpr int BUFFERSIZE = 16384;
constexpr int DIRBUFSIZE = 8192;

// The magic at the start and at the end of every archive file, every part
// of a multipart archive included.
constexpr char QUIRN_ID[] = "QRNX";
constexpr int QUIRN_ID_SIZE = 4;
// The trailer that closes every part of a multipart archive but the last:
// u16 the part's number, the flags byte 0x01, the magic.
constexpr int PART_TRAILER_SIZE = 7;
// The largest archive: every logical position, and every file offset of a
// part, fits the format's 32 bits.
constexpr int64_t MAX_ARCHIVE_BYTES = int64_t{1} << 32;
// The number of the last part of a multipart archive is 15 bits wide.
constexpr int MAX_PART_NUMBER = 0x7FFF;
// The least room a fresh disk must offer, and the contents a full part
// must pass to be kept (a part of this many bytes or fewer is dropped, its
// contents go to the next disk).
constexpr int MIN_DISK_ROOM = 511;
constexpr int MIN_PART_CONTENTS = 500;

// The disks of a multipart archive as the streams see them: the part files,
// each of the archive's name on its own disk or each a volume of a fixed
// size beside the others, and the logical end of each finished part.
class ArchiveDisks {
public:
    // Writing. The part file being written, numbered part, is finished and
    // closed, or (too short to be used) closed and deleted with a warning;
    // newPart creates the file of the next
    // part (on a fresh disk, asked for) and returns its handle; addPartEnd
    // records where a finished part's contents end.
    virtual void closePart(int part) = 0;
    virtual void dropPart() = 0;
    virtual int newPart() = 0;
    virtual void addPartEnd(uint32_t end) = 0;
    // The bytes a part file takes: the size of a volume, or 0 for a disk,
    // which takes what it has room for. A write to a volume that comes up
    // short of its size found the file system full.
    virtual int64_t volumeSize() const = 0;
    // The highest number the last data part may have: the part table, which
    // must land whole on one disk, has an entry for every part before it.
    virtual int maxLastPart() const = 0;

    // Reading. The number of the last data part, the logical end of a part
    // (the end of the contents for the last one), the part that holds a
    // logical position, and mountPart: asks for the disk with the part until
    // the part is offered, and returns its handle (the part before is
    // closed).
    virtual int lastPart() const = 0;
    virtual uint32_t partEnd(int part) const = 0;
    virtual int partOf(uint32_t position) const = 0;
    virtual int mountPart(int part) = 0;

protected:
    ~ArchiveDisks() = default;
};

// The cipher the streams run stretches of data through: in place, in pieces
// of any size.
class StreamCipher {
public:
    virtual void encrypt(uint8_t *data, int count) = 0;
    virtual void decrypt(uint8_t *data, int count) = 0;
    // The feedback state at a mark of a stream that reads on and comes
    // back: kept in a copy of its own, and put back.
    virtual void keepMarkStep() = 0;
    virtual void backToMarkStep() = 0;

protected:
    ~StreamCipher() = default;
};

class InStream;
class OutStream;

// A security packet: CTB, a one-byte length, at most 255 bytes of body and
// a CRC.
constexpr int MAX_SIGNATURE_PACKET = 2 + 255 + 2;

// The security packets in front of an encrypted stretch (its encryption
// information block), which key the cipher for that stretch; the random
// filler values of encrypted archives; the cipher state kept across a
// member that is packed and then stored instead.
class EncryptionInfo {
public:
    // Writes the block for the main (isMain) or the secondary key and keys
    // the cipher; returns the block's length.
    virtual int32_t putEncryptionInfo(OutStream &out, bool isMain) = 0;
    // Reads a block and keys the cipher; count is the number of bytes it
    // took. false when the block cannot be used (count 0 when its check
    // failed). keyedByPassword: the last block read keyed the cipher from
    // a password, not from a random key packet.
    virtual bool getEncryptionInfo(InStream &in, int32_t &count) = 0;
    virtual bool keyedByPassword() const = 0;
    virtual uint16_t getStrongRandomWord() = 0;
    virtual uint32_t getStrongRandomLong() = 0;
    virtual void saveCryptState() = 0;
    virtual void restoreCryptState() = 0;

    // Signature packets (at most MAX_SIGNATURE_PACKET bytes).
    // createSignature signs length bytes of the archive file fd, as stored,
    // from logical position start, into packet, and returns the packet's
    // length; the bytes must be in the file (the output flushed), and the
    // file's position is left as it was. checkSignature checks the packetLength bytes of a
    // packet against length bytes of the archive file fd from start,
    // printing the outcome; true when the signature is good or its key is
    // not there, false when it is bad or the packet damaged. The file's
    // position is left as it was.
    virtual int32_t createSignature(uint8_t *packet, int fd, int64_t start, int64_t length) = 0;
    virtual bool checkSignature(const uint8_t *packet, int32_t packetLength, int fd, int64_t start,
                                int64_t length) = 0;
    // The signature of a member, made and checked in one pass: a stream
    // hands the member's stored bytes to the digest that startDigest starts
    // and returns as they pass through it, across the parts of a multipart
    // archive too. signDigest signs the digest into packet and returns the
    // packet's length; checkDigest checks a packet against it as
    // checkSignature does (complete: every signed byte reached the digest;
    // otherwise the signature is bad).
    virtual ByteSink &startDigest() = 0;
    virtual int32_t signDigest(uint8_t *packet) = 0;
    virtual bool checkDigest(const uint8_t *packet, int32_t packetLength, bool complete) = 0;

protected:
    ~EncryptionInfo() = default;
};

// A buffer of fixed size taken once from the host's memory (err01OutOfMemory when
// there is none), overwritten before it is released when wiping is on.
class HostBuffer {
public:
    explicit HostBuffer(int size);
    ~HostBuffer();
    HostBuffer(const HostBuffer &) = delete;
    HostBuffer &operator=(const HostBuffer &) = delete;

    uint8_t *data() const { return data_; }
    int size() const { return size_; }
    void setWipe(bool wipe) { wipe_ = wipe; }
    bool wipes() const { return wipe_; }

private:
    uint8_t *data_;
    int size_;
    bool wipe_ = false;
};

class InStream {
public:
    explicit InStream(Crc16 &crc);
    ~InStream();
    InStream(const InStream &) = delete;
    InStream &operator=(const InStream &) = delete;

    // The file read. use() borrows a handle (the archive, which its owner
    // closes); own() takes one over (a data file or key ring, closed by
    // close(), by the next use() or own(), or by the destructor).
    void use(int fd);
    void own(int fd);
    void close();
    int fd() const { return fd_; }

    // The bytes come from source instead of the file (nullptr: the file).
    void setSource(ByteSource *source) { source_ = source; }

    void setCipher(StreamCipher *cipher) { cipher_ = cipher; }
    void setEncryption(EncryptionInfo *encryption) { encryption_ = encryption; }
    // The security state behind the packets (an internal error when the
    // stream has none).
    EncryptionInfo &encryption() const;
    void setWipe(bool wipe);

    // Reading a multipart archive: the disks it comes from, then from
    // startParts on (part is the part whose file is in use, -1 for the file
    // that holds only the part table) every read and seek runs on across
    // the parts, asking for the disks it needs, up to endPosition; endParts
    // reads single files again.
    void setDisks(ArchiveDisks *disks) { disks_ = disks; }
    void startParts(int part, uint32_t endPosition);
    void endParts() { multipart_ = false; }

    // Hooks off, buffer filled from the file's current position.
    void reset();

    // 0..255, or -1 at the end of the data.
    int getByte()
    {
        if (count_ == BUFFERSIZE)
            return refill();
        if (count_ == bytesRead_)
            return -1;
        return buffer_.data()[count_++];
    }
    uint16_t getWord();
    uint32_t getLong();

    // Input still to pass over. Member and attribute lengths from the archive
    // add up here: 64 bits wide, so that no sum of them wraps.
    void skip(int64_t count) { skipDist_ += count; }
    void clearSkip() { skipDist_ = 0; }
    int64_t pendingSkip() const { return skipDist_; }
    // Passes over count bytes of input; a count of 0 or less moves nothing, a
    // seek beyond the largest position of a file is a file error.
    void skipSeek(int64_t count);
    // Passes over the pending skip.
    void skipToData();
    // Moves to a logical position inside an enciphered stretch without
    // losing the cipher's step: forwards by reading on, backwards only
    // within the bytes still in the buffer. false when the position cannot
    // be reached that way.
    bool moveInStretch(int64_t position);

    // Reads past the buffer into another one (no hooks); a host failure is a
    // file error.
    int read(uint8_t *buffer, int count);
    // Seeks the file: FILE_BEGIN positions are logical (behind the magic).
    // -1 when the position cannot be reached.
    int64_t seek(int64_t position, int whence);
    int64_t tell();
    // The offset of the next byte from the start of the archive, its leading
    // magic counted (where the writer of the archive began its buffers),
    // across the parts of a multipart archive.
    int64_t archiveOffset() { return tell() - available() + (multipart_ ? QUIRN_ID_SIZE : 0); }
    // Empties the buffer: the next byte comes from the file's position.
    void drop();
    // Overwrites the buffer, which held secrets, and leaves it empty: the
    // data ends until the next reset().
    void wipe();

    // Parks the stream (buffer, counts, position) and brings it back.
    void saveState();
    void restoreState();
    // Reads on inside an enciphered stretch and comes back: mark() keeps
    // the buffer (as deciphered and as stored), the position in the file,
    // the hooks' counts and the cipher's step; backToMark() puts them all
    // back, so that the bytes after the mark are read again as they were
    // the first time, whatever was read in between.
    void mark();
    void backToMark();

    // The buffer as last filled, and the part of it not yet taken, for the
    // readers that take bytes in blocks.
    const uint8_t *data() const { return buffer_.data(); }
    int filled() const { return bytesRead_; }
    const uint8_t *next() const { return buffer_.data() + count_; }
    int available() const { return bytesRead_ - count_; }
    void advance(int count) { count_ += count; }
    // Refills a used-up buffer; returns what is available.
    int fill();

    // CRC-32 of the next length bytes read from the file, into crc (reset
    // first), as they arrive; reset() leaves it running. nullptr ends it.
    void takeCrc32(Crc32 *crc, int64_t length);

    // CRC-16 of the next length bytes, taken as they arrive; reset starts the
    // register at 0.
    void checksumSetInput(int64_t length, bool reset);
    void checksumOff();
    // The next length bytes as stored (before any decryption) go to digest
    // as they arrive; digestEnd stops that and says whether all of them
    // went (false when the input was passed over or ended before them).
    void digestSetInput(ByteSink &digest, int64_t length);
    bool digestEnd();
    // Decryption of the next length bytes; infoLength is the length of the
    // encryption information block just read.
    void decryptInput(int64_t length, int32_t infoLength);
    void preemptCryptChecksum(int64_t length);
    // Reads the encryption information block at the input position and
    // decrypts the rest of the length bytes that start with it; infoLength
    // is the block's length. false when the block cannot be used.
    bool cryptSetInput(int64_t length, int32_t &infoLength);
    // The same for a stretch of dataLength bytes behind its block, whatever
    // the block's own length.
    bool cryptSetInputData(int64_t dataLength, int32_t &infoLength);

private:
    int refill();
    void applyHooks(int count);
    void keepStored(int from);
    void digestStored(int start, int count);
    bool readEncryptionInfo(int32_t &infoLength);
    int readParts(uint8_t *buffer, int count);
    int64_t seekParts(int64_t target);
    void mountCurrent();

    Crc16 &crc_;
    HostBuffer buffer_;
    HostBuffer *saved_ = nullptr;
    // The bytes of the buffer from storedFrom_ on as they came from the
    // file, kept from the first decryption in the buffer on (taken when a
    // stream first decrypts); before storedFrom_ the buffer holds them.
    std::unique_ptr<HostBuffer> stored_;
    int storedFrom_ = BUFFERSIZE;
    ByteSink *digest_ = nullptr;
    int64_t digestLength_ = 0;
    ByteSource *source_ = nullptr;
    ArchiveDisks *disks_ = nullptr;
    bool multipart_ = false;
    int currPart_ = 0;
    int64_t currentPosition_ = 0;
    int64_t segmentEnd_ = 0;
    int64_t endPosition_ = 0;
    int fd_ = -1;
    bool owned_ = false;
    int count_ = 0;
    int bytesRead_ = 0;
    int64_t skipDist_ = 0;
    bool doChecksum_ = false;
    int64_t checksumLength_ = 0;
    bool doCrypt_ = false;
    int64_t cryptLength_ = 0;
    bool preemptDecrypt_ = false;
    int64_t preemptedChecksumLength_ = 0;
    Crc32 *crc32_ = nullptr;
    int64_t crc32Left_ = 0;
    StreamCipher *cipher_ = nullptr;
    EncryptionInfo *encryption_ = nullptr;
    struct {
        int fd;
        int count;
        int bytesRead;
        int64_t position;
        bool preemptDecrypt;
    } parked_{};
    // What mark() keeps; its buffers are taken at the first mark.
    struct Mark {
        std::unique_ptr<HostBuffer> buffer;
        std::unique_ptr<HostBuffer> stored;
        int count = 0;
        int bytesRead = 0;
        int storedFrom = BUFFERSIZE;
        int64_t position = 0;  // of the file, or logical across the parts
        bool doCrypt = false;
        int64_t cryptLength = 0;
        bool doChecksum = false;
        int64_t checksumLength = 0;
        uint16_t crc = 0;
        Crc32 *crc32 = nullptr;
        int64_t crc32Left = 0;
        ByteSink *digest = nullptr;
        int64_t digestLength = 0;
    } mark_;
};

// Translation of extracted text: line ends, EBCDIC, Prime text.
class Translator {
public:
    Translator();
    void set(uint16_t kinds, uint8_t lineEnd);
    bool active() const { return kinds_ != 0; }
    // Translates count bytes (EBCDIC in place) and hands the result to sink.
    void translate(uint8_t *data, int count, ByteSink &sink);
    void flush(ByteSink &sink);

private:
    void put(uint8_t byte, ByteSink &sink);
    void translatePrime(const uint8_t *data, int count, ByteSink &sink);
    void translateLineEnds(const uint8_t *data, int count, ByteSink &sink);

    HostBuffer buffer_;
    int count_ = 0;
    uint16_t kinds_ = 0;
    uint8_t lineEnd_ = 0;
    bool runCount_ = false;  // Prime: the next byte is a count of blanks
    bool heldCR_ = false;    // a CR that may stand before a line end
};

// The console filter of INTERCEPT_ANSI, writing to a host file. Every
// escape sequence is taken whole, as a terminal would take it, and dropped
// unless it sets colours or attributes: the control strings (OSC, DCS, SOS,
// PM, APC) up to their end (ST or BEL) with everything in them, so that
// nothing of a window title or a clipboard write shows as text either.
class AnsiFilter {
public:
    AnsiFilter();
    void restart()
    {
        state_ = State::text;
        utf8_ = Utf8Check{};
    }
    void write(int fd, const uint8_t *data, int count);

private:
    // After ESC: escape, then intermediates, or a control sequence (CSI,
    // its parameters), or a control string and an ESC inside it.
    enum class State { text, escape, intermediates, parameters, string, stringEscape };
    void filter(uint8_t byte, int fd, int &used);
    void filterText(uint8_t byte, int fd, int &used);
    void filterParameters(uint8_t byte, int fd, int &used);
    void put(uint8_t byte, int fd, int &used);

    HostBuffer buffer_;
    State state_ = State::text;
    Utf8Check utf8_;
    // The colour sequence being read, kept while it can still be one.
    uint8_t sequence_[32] = {};
    int length_ = 0;
    bool colours_ = false;
};

// ---- The output chain
//
// An output stream is a buffer and the pieces its bytes pass, in this
// order: the filters that work on the buffered bytes in place (the cipher,
// then the CRC-16 checksum, which an attribute record's check runs before
// the cipher, then the digest of the stored bytes), each over
// the stretch of the buffer from where it began; the member check (CRC-32
// of the bytes as put out) and the translation of text; the intercept that
// picks where the bytes go; and the archive writer, which counts them,
// keeps the archive within the format's limit and changes parts.

// A filter over the buffered bytes from a mark on, in place: it takes each
// byte once, when the buffer is handed on or when the filter is caught up.
class BufferFilter {
public:
    bool active() const { return active_; }
    // Takes the bytes buffered from at on.
    void begin(int at)
    {
        active_ = true;
        mark_ = at;
    }
    // Takes the bytes up to end; the next ones start at next (0 once the
    // buffer is handed on, end when it is not).
    void pass(uint8_t *buffer, int end, int next)
    {
        if (!active_)
            return;
        take(buffer + mark_, end - mark_);
        mark_ = next;
    }
    // Takes the bytes up to end and stops.
    void end(uint8_t *buffer, int end)
    {
        pass(buffer, end, end);
        active_ = false;
    }
    void stop() { active_ = false; }

protected:
    ~BufferFilter() = default;
    virtual void take(uint8_t *data, int count) = 0;

private:
    bool active_ = false;
    int mark_ = 0;
};

// The cipher of an encrypted stretch.
class CipherFilter final : public BufferFilter {
public:
    void setCipher(StreamCipher *cipher) { cipher_ = cipher; }
    bool hasCipher() const { return cipher_ != nullptr; }

private:
    void take(uint8_t *data, int count) override { cipher_->encrypt(data, count); }
    StreamCipher *cipher_ = nullptr;
};

// The CRC-16 into the run's register.
class ChecksumFilter final : public BufferFilter {
public:
    explicit ChecksumFilter(Crc16 &crc) : crc_(crc) {}
    // reset starts the register at 0.
    void begin(int at, bool reset)
    {
        if (reset)
            crc_.reset();
        BufferFilter::begin(at);
    }

private:
    void take(uint8_t *data, int count) override { crc_.update(data, count); }
    Crc16 &crc_;
};

// The bytes as stored, handed to a digest.
class DigestFilter final : public BufferFilter {
public:
    void begin(ByteSink &digest, int at)
    {
        digest_ = &digest;
        BufferFilter::begin(at);
    }

private:
    void take(uint8_t *data, int count) override { digest_->write(data, count); }
    ByteSink *digest_ = nullptr;
};

// The archive file the chain ends in: it counts what reached the file,
// refuses a write that would take the archive past the format's limit, and
// while multipart is on, carries on on a fresh disk from the disks when a
// write comes up short, closing the full part with its trailer.
class ArchiveWriter final : public ByteSink {
public:
    void use(int fd) { fd_ = fd; }
    int fd() const { return fd_; }
    void setDisks(ArchiveDisks *disks) { disks_ = disks; }
    void setMultipart(bool multipart) { multipart_ = multipart; }
    int partNumber() const { return currPart_; }
    // Lengths 0, no limit, the first part.
    void reset();
    void limitArchive(int64_t start) { limit_ = MAX_ARCHIVE_BYTES - start; }
    // The bytes of the archive that reached its files.
    int64_t written() const { return totalLength_ + currLength_; }

    void write(const uint8_t *data, int count) override;
    void discardWritten(int64_t count);
    int writeWhole(const uint8_t *data, int count);
    void changePartForTail();
    void tailOnOwnDisk(const uint8_t *tail, int count);
    void endLastPart();

private:
    int writeToPart(int64_t offset, const uint8_t *data, int count);
    void changePart(const uint8_t *rest, int count, int32_t minContents);
    void readBack(int64_t offset, int count);
    void writeTrailer();
    void startPart();

    int fd_ = -1;
    // Bytes in the file of the current part, and the contents of the parts
    // before it; their sum never passes limit_.
    int64_t currLength_ = 0;
    int64_t totalLength_ = 0;
    int64_t limit_ = INT64_MAX;
    ArchiveDisks *disks_ = nullptr;
    bool multipart_ = false;
    int currPart_ = 0;
    // The contents bytes that a part change carries onto the next disk.
    std::vector<uint8_t> carry_;
};

// Output intercept: write (the normal state), discard, feed the formatter,
// write text from an archive to the console with only its colour and
// attribute sequences (ESC [ ... m) and the plain line controls kept, so
// that it cannot retitle, reprogram or query the terminal or reach its
// clipboard, or hand the bytes to a sink of the stream's owner.
constexpr int INTERCEPT_DISCARD = 0;
constexpr int INTERCEPT_WRITE = 1;
constexpr int INTERCEPT_VIEWER = 2;
constexpr int INTERCEPT_ANSI = 3;
constexpr int INTERCEPT_SINK = 4;

// The intercept's choice of where the bytes go; the console filter writes
// to the writer's file.
class Intercept final : public ByteSink {
public:
    explicit Intercept(ArchiveWriter &writer) : writer_(writer) {}
    void set(int value);
    // Back to writing.
    void reset() { value_ = INTERCEPT_WRITE; }
    int value() const { return value_; }
    void setViewer(TextSink *viewer) { viewer_ = viewer; }
    void setSink(ByteSink *sink) { sink_ = sink; }
    // The formatter's text ends.
    void endText() { viewer_->endText(); }

    void write(const uint8_t *data, int count) override;

private:
    ArchiveWriter &writer_;
    int value_ = INTERCEPT_WRITE;
    AnsiFilter ansi_;
    TextSink *viewer_ = nullptr;
    ByteSink *sink_ = nullptr;
};

// The bytes as put out: their CRC-32 taken, then translated as text, on
// their way to the next piece.
class TextFilter {
public:
    explicit TextFilter(ByteSink &next) : next_(next) {}
    void takeCrc32(Crc32 *crc) { crc32_ = crc; }
    void setTranslation(uint16_t kinds, uint8_t lineEnd) { translator_.set(kinds, lineEnd); }
    bool translates() const { return translator_.active(); }
    // Hands on count bytes (translated in place where EBCDIC).
    void write(uint8_t *data, int count)
    {
        if (crc32_ != nullptr)
            crc32_->update(data, count);
        if (translator_.active())
            translator_.translate(data, count, next_);
        else
            next_.write(data, count);
    }
    // Hands on what the translation holds back.
    void flush() { translator_.flush(next_); }

private:
    ByteSink &next_;
    Crc32 *crc32_ = nullptr;
    Translator translator_;
};

class OutStream {
public:
    explicit OutStream(Crc16 &crc);
    OutStream(const OutStream &) = delete;
    OutStream &operator=(const OutStream &) = delete;

    // The file written: the archive, its copy, a file being extracted or
    // standard output; borrowed, its owner closes it.
    void use(int fd) { writer_.use(fd); }
    int fd() const { return writer_.fd(); }

    void setCipher(StreamCipher *cipher) { cipher_.setCipher(cipher); }
    void setEncryption(EncryptionInfo *encryption) { encryption_ = encryption; }
    // The security state behind the packets (an internal error when the
    // stream has none).
    EncryptionInfo &encryption() const;
    void setWipe(bool wipe);
    // A write that comes up short needs the next disk of a multipart
    // archive: while multipart is on, the part is closed with its trailer
    // and the archive goes on on a fresh disk from the disks.
    void setDisks(ArchiveDisks *disks) { writer_.setDisks(disks); }
    void setMultipart(bool multipart) { writer_.setMultipart(multipart); }
    // The number of the part being written (0 until a disk is changed).
    int partNumber() const { return writer_.partNumber(); }

    // The ending of a multipart archive, behind its archive information
    // (everything flushed). writeWhole writes the bytes onto the current
    // disk only as a whole: when they do not all fit, what landed is taken
    // back, and the result is the count that landed. changePartForTail
    // closes the full part with its trailer as any part change does and
    // goes on on a fresh disk, keeping the part however little it holds.
    // tailOnOwnDisk closes the part with its trailer behind its contents
    // (there is room for it) and writes the tail alone onto a fresh disk
    // that takes it whole. endLastPart cuts the last part file after its
    // final byte and ends the multipart writing.
    int writeWhole(const uint8_t *data, int count) { return writer_.writeWhole(data, count); }
    void changePartForTail() { writer_.changePartForTail(); }
    void tailOnOwnDisk(const uint8_t *tail, int count) { writer_.tailOnOwnDisk(tail, count); }
    void endLastPart() { writer_.endLastPart(); }

    // Empty buffer, lengths 0, hooks off, no limit.
    void reset();
    // The stream writes an archive that starts start bytes into its file:
    // a write that would take the archive past the format's limit of 4 GiB
    // ends the run (err53ArchivePast4GiB) before it reaches the file.
    void limitArchive(int64_t start) { writer_.limitArchive(start); }

    void putByte(int byte)
    {
        if (count_ == BUFFERSIZE)
            handOn();
        buffer_.data()[count_++] = static_cast<uint8_t>(byte);
    }
    void putWord(uint16_t value);
    void putLong(uint32_t value);
    // Writes the buffered bytes.
    void flush();
    // Writes past the buffer, through the intercept.
    void write(const uint8_t *data, int count) { intercept_.write(data, count); }
    // Hands a full buffer on through the hooks.
    void handOn();
    // The logical position of the next byte.
    int64_t position() const { return writer_.written() + count_ - 4; }

    // The free end of the buffer, for writers that fill it in blocks.
    uint8_t *tail() const { return buffer_.data() + count_; }
    int room() const { return BUFFERSIZE - count_; }
    void commit(int count) { count_ += count; }
    int buffered() const { return count_; }

    // Takes the last count bytes that reached the file back off it.
    void discardWritten(int64_t count);

    // CRC-16 from the current end of the buffer on, over the bytes as
    // stored (after encryption); reset starts the register at 0.
    void checksumBegin(bool reset)
    {
        checksum_.begin(count_, reset);
        checksumBeforeCipher_ = false;
    }
    // CRC-16 from 0 over the bytes written from the current end of the
    // buffer on as they are put, before any encryption, wherever the
    // buffer is handed on: the check of an attribute record.
    void recordChecksumBegin()
    {
        checksum_.begin(count_, true);
        checksumBeforeCipher_ = true;
    }
    void checksumEnd() { checksum_.end(buffer_.data(), count_); }
    // The bytes written from the current end of the buffer on go to digest
    // as stored (after encryption); digestEnd hands it what is buffered.
    void digestBegin(ByteSink &digest) { digest_.begin(digest, count_); }
    void digestEnd();
    void encryptBegin();
    void encryptEnd() { cipher_.end(buffer_.data(), count_); }
    // Encrypts what is buffered behind the encryption mark now.
    void encryptPending() { cipher_.pass(buffer_.data(), count_, count_); }
    // Writes an encryption information block for the main or the secondary
    // key and encrypts what is written after it; returns the block's
    // length. cryptEnd ends the stretch.
    int32_t cryptBegin(bool mainKey);
    void cryptEnd() { encryptEnd(); }

    // CRC-32 of every byte put out from now on, before any translation or
    // intercept, into crc (reset first); nullptr ends it.
    void takeCrc32(Crc32 *crc);

    // Translation of what is written (kinds 0: none).
    void setTranslation(uint16_t kinds, uint8_t lineEnd) { text_.setTranslation(kinds, lineEnd); }

    // The formatter's text ends when the intercept is reset: what is still
    // buffered goes to it first.
    void setIntercept(int value) { intercept_.set(value); }
    void resetIntercept();
    int intercept() const { return intercept_.value(); }
    // The formatter INTERCEPT_VIEWER feeds.
    void setViewer(TextSink *viewer) { intercept_.setViewer(viewer); }
    // The sink INTERCEPT_SINK feeds.
    void setSink(ByteSink *sink) { intercept_.setSink(sink); }

private:
    void applyFilters();
    void writeBuffer(int count);

    HostBuffer buffer_;
    int count_ = 0;
    CipherFilter cipher_;
    ChecksumFilter checksum_;
    bool checksumBeforeCipher_ = false;
    DigestFilter digest_;
    EncryptionInfo *encryption_ = nullptr;
    ArchiveWriter writer_;
    Intercept intercept_{writer_};
    TextFilter text_{intercept_};
};

// The directory-data stream: records written into the "$$2" file.
class DirStream {
public:
    explicit DirStream(Crc16 &crc);
    DirStream(const DirStream &) = delete;
    DirStream &operator=(const DirStream &) = delete;

    void use(int fd) { fd_ = fd; }
    int fd() const { return fd_; }
    void setWipe(bool wipe) { buffer_.setWipe(wipe); }
    void reset();

    void putByte(int byte);
    void putWord(uint16_t value);
    void putLong(uint32_t value);
    void flush();
    void checksumBegin(bool reset);
    // The directory data is never encrypted here: the same as
    // checksumBegin(true).
    void recordChecksumBegin() { checksumBegin(true); }
    void checksumEnd();

private:
    void writeBuffer(int count);

    Crc16 &crc_;
    HostBuffer buffer_;
    int fd_ = -1;
    int count_ = 0;
    bool doChecksum_ = false;
    int checksumMark_ = 0;
};

// Big-endian numbers in memory.
void mputWord(uint8_t *buffer, uint16_t value);
void mputLong(uint8_t *buffer, uint32_t value);
uint16_t mgetWord(const uint8_t *buffer);
uint32_t mgetLong(const uint8_t *buffer);

// The run's streams and their one CRC register.
struct Streams {
    Crc16 crc;
    InStream in{crc};
    OutStream out{crc};
    DirStream dir{crc};

    void setWipe(bool wipe);
};

}  // namespace quirn
