#include "io/fastio.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "system/error.h"
#include "system/options.h"
#include "system/posix.h"
#include "system/qrnxtext.h"

namespace quirn {

namespace {

// IBM EBCDIC code page 037 to ISO 8859-1.
const uint8_t xlateTbl[256] = {
    0x00, 0x01, 0x02, 0x03, 0x9C, 0x09, 0x86, 0x7F, 0x97, 0x8D, 0x8E, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x9D, 0x85, 0x08, 0x87, 0x18, 0x19, 0x92, 0x8F, 0x1C, 0x1D, 0x1E, 0x1F,
    0x80, 0x81, 0x82, 0x83, 0x84, 0x0A, 0x17, 0x1B, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x05, 0x06, 0x07,
    0x90, 0x91, 0x16, 0x93, 0x94, 0x95, 0x96, 0x04, 0x98, 0x99, 0x9A, 0x9B, 0x14, 0x15, 0x9E, 0x1A,
    0x20, 0xA0, 0xE2, 0xE4, 0xE0, 0xE1, 0xE3, 0xE5, 0xE7, 0xF1, 0xA2, 0x2E, 0x3C, 0x28, 0x2B, 0x7C,
    0x26, 0xE9, 0xEA, 0xEB, 0xE8, 0xED, 0xEE, 0xEF, 0xEC, 0xDF, 0x21, 0x24, 0x2A, 0x29, 0x3B, 0xAC,
    0x2D, 0x2F, 0xC2, 0xC4, 0xC0, 0xC1, 0xC3, 0xC5, 0xC7, 0xD1, 0xA6, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,
    0xF8, 0xC9, 0xCA, 0xCB, 0xC8, 0xCD, 0xCE, 0xCF, 0xCC, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22,
    0xD8, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0xAB, 0xBB, 0xF0, 0xFD, 0xFE, 0xB1,
    0xB0, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0xAA, 0xBA, 0xE6, 0xB8, 0xC6, 0xA4,
    0xB5, 0x7E, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xA1, 0xBF, 0xD0, 0xDD, 0xDE, 0xAE,
    0x5E, 0xA3, 0xA5, 0xB7, 0xA9, 0xA7, 0xB6, 0xBC, 0xBD, 0xBE, 0x5B, 0x5D, 0xAF, 0xA8, 0xB4, 0xD7,
    0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0xAD, 0xF4, 0xF6, 0xF2, 0xF3, 0xF5,
    0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0xB9, 0xFB, 0xFC, 0xF9, 0xFA, 0xFF,
    0x5C, 0xF7, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xB2, 0xD4, 0xD6, 0xD2, 0xD3, 0xD5,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xB3, 0xDB, 0xDC, 0xD9, 0xDA, 0x9F,};

// The handle of standard output, where P writes the members' bytes.
constexpr int STANDARD_OUTPUT = 1;

// Writes to a host file; a host failure is a file error. Returns what
// reached the file.
int writeToHost(int fd, const uint8_t *data, int count)
{
    const int written = hwrite(fd, data, count);
    // Standard output that takes no more (a closed pipe, a full disk) is
    // an error of its own.
    if (fd == STANDARD_OUTPUT && written != count)
        error(err56StandardOutputUnwritable);
    if (written == -1)
        fileError();
    return written;
}

// The controls that start and end escape sequences and control strings.
constexpr uint8_t BEL = 0x07;
constexpr uint8_t CAN = 0x18;
constexpr uint8_t SUB = 0x1A;
constexpr uint8_t ESC = 0x1B;

bool isLineControl(uint8_t byte)
{
    return byte == '\n' || byte == '\r' || byte == '\t' || byte == '\b' || byte == '\f';
}

int part(int64_t length, int available)
{
    if (available < 0)
        available = 0;
    return length < available ? static_cast<int>(length) : available;
}

}  // namespace

// ---- Buffers

HostBuffer::HostBuffer(int size) : data_(static_cast<uint8_t *>(hmalloc(static_cast<size_t>(size)))), size_(size)
{
    if (data_ == nullptr)
        error(err01OutOfMemory);
}

HostBuffer::~HostBuffer()
{
    if (wipe_)
        std::memset(data_, 0, static_cast<size_t>(size_));
    hfree(data_);
}

// ---- Input

InStream::InStream(Crc16 &crc) : crc_(crc), buffer_(BUFFERSIZE) {}

InStream::~InStream()
{
    if (owned_)
        hrelease(fd_);
    delete saved_;
}

void InStream::use(int fd)
{
    // The old handle goes first: it is closed if the stream owned it and otherwise just let go.
    // The new one stays the caller's to close, unlike one given to own().
    close();
    fd_ = fd;
}

void InStream::own(int fd)
{
    close();
    fd_ = fd;
    owned_ = fd != -1;
}

void InStream::close()
{
    if (owned_)
        hclose(fd_);
    owned_ = false;
    fd_ = -1;
}

void InStream::setWipe(bool wipe)
{
    buffer_.setWipe(wipe);
    if (saved_ != nullptr)
        saved_->setWipe(wipe);
    if (mark_.buffer)
        mark_.buffer->setWipe(wipe);
}

void InStream::reset()
{
    count_ = 0;
    preemptDecrypt_ = false;
    doCrypt_ = false;
    doChecksum_ = false;
    checksumLength_ = 0;
    cryptLength_ = 0;
    digest_ = nullptr;
    digestLength_ = 0;
    bytesRead_ = read(buffer_.data(), BUFFERSIZE);
    applyHooks(bytesRead_);
}

int InStream::refill()
{
    bytesRead_ = read(buffer_.data(), BUFFERSIZE);
    applyHooks(bytesRead_);
    // The position goes back to 0 even when nothing was read, so that at the end of the data both
    // counters are 0.
    count_ = 0;
    if (bytesRead_ == 0)
        return -1;
    return buffer_.data()[count_++];
}

int InStream::fill()
{
    // Only a buffer used up to its full size is read again. After a short read the position stays
    // below BUFFERSIZE, so the short buffer counts as the end of the data.
    if (count_ == BUFFERSIZE) {
        bytesRead_ = read(buffer_.data(), BUFFERSIZE);
        applyHooks(bytesRead_);
        count_ = 0;
    }
    return available();
}

// The digest, the member check and the checksum first, then the
// decryption, over the count bytes that just arrived at the start of the
// buffer.
void InStream::applyHooks(int count)
{
    storedFrom_ = count;
    if (digest_ != nullptr)
        digestStored(0, count);
    if (crc32_ != nullptr && crc32Left_ > 0) {
        const int n = part(crc32Left_, count);
        crc32_->update(buffer_.data(), n);
        crc32Left_ -= n;
    }
    if (doChecksum_) {
        const int n = part(checksumLength_, count);
        crc_.update(buffer_.data(), n);
        checksumLength_ -= n;
        if (checksumLength_ == 0)
            doChecksum_ = false;
    }
    if (doCrypt_) {
        const int n = part(cryptLength_, count);
        keepStored(0);
        cipher_->decrypt(buffer_.data(), n);
        cryptLength_ -= n;
        if (cryptLength_ == 0)
            doCrypt_ = false;
    }
}

// The buffer's bytes from from on are about to be decrypted: those not yet
// kept as they came from the file are kept.
void InStream::keepStored(int from)
{
    if (from >= storedFrom_)
        return;
    if (!stored_)
        stored_ = std::make_unique<HostBuffer>(BUFFERSIZE);
    std::memcpy(stored_->data() + from, buffer_.data() + from, static_cast<size_t>(storedFrom_ - from));
    storedFrom_ = from;
}

// Hands count bytes of the buffer from start on, as they came from the
// file, to the digest (as many as it still takes).
void InStream::digestStored(int start, int count)
{
    const int n = digestLength_ < count ? static_cast<int>(digestLength_) : count;
    const int end = start + n;
    const int split = std::clamp(storedFrom_, start, end);
    if (split > start)
        digest_->write(buffer_.data() + start, split - start);
    if (end > split)
        digest_->write(stored_->data() + split, end - split);
    digestLength_ -= n;
    if (digestLength_ == 0)
        digest_ = nullptr;
}

uint16_t InStream::getWord()
{
    // Two statements fix the order of the reads, which the operands of one expression would not.
    // The masks turn a -1 from the end of the data into 0xFF.
    const int high = getByte();
    const int low = getByte();
    return static_cast<uint16_t>(((high & 0xFF) << 8) | (low & 0xFF));
}

uint32_t InStream::getLong()
{
    const uint32_t high = getWord();
    const uint32_t low = getWord();
    return (high << 16) | low;
}

void InStream::skipSeek(int64_t count)
{
    // Lengths come from the archive: a negative skip (a damaged directory)
    // moves nothing.
    if (count <= 0)
        return;
    const int32_t available = bytesRead_ - count_;
    if (doCrypt_) {
        // Bytes skipped inside the enciphered stretch pass the decryption in
        // order, a buffer at a time, up to the end of the data.
        if (count < static_cast<int64_t>(available) + cryptLength_) {
            while (count > 0) {
                const int now = fill();
                if (now == 0)
                    return;
                const int step = count < now ? static_cast<int>(count) : now;
                count_ += step;
                count -= step;
            }
            return;
        }
        cryptLength_ = 0;
        doCrypt_ = false;
    }
    if (count < available) {
        count_ += static_cast<int>(count);
        return;
    }
    const int64_t rest = count - available;
    if (rest != 0 && seek(rest, FILE_CURRENT) == -1)
        fileError();
    drop();
}

bool InStream::moveInStretch(int64_t position)
{
    // The logical position behind the buffer: a multipart archive counts it
    // across its parts, a single file from its magic on.
    const int64_t end = multipart_ ? currentPosition_ : htell(fd_) - QUIRN_ID_SIZE;
    if (end < 0)
        fileError();
    const int64_t at = end - (bytesRead_ - count_);
    if (position >= at) {
        skipSeek(position - at);
        return true;
    }
    if (at - position > count_)
        return false;
    count_ -= static_cast<int>(at - position);
    return true;
}

void InStream::skipToData()
{
    if (skipDist_ != 0) {
        skipSeek(skipDist_);
        skipDist_ = 0;
    }
}

int InStream::read(uint8_t *buffer, int count)
{
    // A source set for the stream comes before the parts and the host file, which are then not
    // touched.
    if (source_ != nullptr)
        return source_->read(buffer, count);
    if (multipart_)
        return readParts(buffer, count);
    const int bytesRead = hread(fd_, buffer, count);
    if (bytesRead == -1)
        fileError();
    return bytesRead;
}

int64_t InStream::seek(int64_t position, int whence)
{
    if (multipart_) {
        int64_t base = whence == FILE_BEGIN ? 0 : whence == FILE_CURRENT ? currentPosition_ : endPosition_;
        return seekParts(base + position);
    }
    const int64_t offset = (whence == FILE_BEGIN) ? position + 4 : position;
    return hlseek(fd_, offset, whence);
}

int64_t InStream::tell()
{
    return multipart_ ? currentPosition_ : htell(fd_);
}

void InStream::startParts(int part, uint32_t endPosition)
{
    multipart_ = true;
    currPart_ = part;
    endPosition_ = endPosition;
    // Reading starts at the end of the contents, so a seek has to come before the first read gives
    // anything. segmentEnd_ at 0 makes that read go through mountCurrent(), which keeps the
    // present handle if the part is the one named here.
    currentPosition_ = endPosition;
    segmentEnd_ = 0;
}

// A seek only notes the position: the disk that holds it is asked for when
// it is read.
int64_t InStream::seekParts(int64_t target)
{
    if (target < 0 || target > endPosition_)
        return -1;
    currentPosition_ = target;
    segmentEnd_ = 0;
    return target;
}

// Mounts the part that holds the current position, unless it is in use,
// and moves to the position in its file, behind the part's own magic.
void InStream::mountCurrent()
{
    int part = disks_->partOf(static_cast<uint32_t>(currentPosition_));
    if (part > disks_->lastPart())
        part = disks_->lastPart();
    if (part != currPart_) {
        fd_ = disks_->mountPart(part);
        currPart_ = part;
    }
    const int64_t start = part == 0 ? 0 : disks_->partEnd(part - 1);
    const int64_t offset = currentPosition_ - start + QUIRN_ID_SIZE;
    if (hlseek(fd_, offset, FILE_BEGIN) == -1)
        fileError();
    segmentEnd_ = static_cast<int64_t>(disks_->partEnd(part)) - currentPosition_;
}

// Reads to the end of a part and goes on in the next one, up to the end of
// the contents.
int InStream::readParts(uint8_t *buffer, int count)
{
    int total = 0;
    while (count > 0 && currentPosition_ < endPosition_) {
        if (segmentEnd_ <= 0) {
            mountCurrent();
            // A part with nothing left at this position ends the read; without this test the loop
            // would mount it again and again.
            if (segmentEnd_ <= 0)
                break;
        }
        const int wanted = segmentEnd_ < count ? static_cast<int>(segmentEnd_) : count;
        const int got = hread(fd_, buffer + total, wanted);
        if (got == -1)
            fileError();
        total += got;
        count -= got;
        segmentEnd_ -= got;
        currentPosition_ += got;
        // A part file shorter than the part table says ends the data.
        if (got < wanted)
            break;
    }
    return total;
}

void InStream::wipe()
{
    std::memset(buffer_.data(), 0, BUFFERSIZE);
    count_ = bytesRead_ = 0;
    storedFrom_ = 0;
}

void InStream::drop()
{
    count_ = bytesRead_ = BUFFERSIZE;
    storedFrom_ = BUFFERSIZE;
    // The bytes passed over by a seek never reach a digest: it stays short.
    digest_ = nullptr;
}

void InStream::saveState()
{
    if (saved_ == nullptr)
        saved_ = new HostBuffer(BUFFERSIZE);
    std::memcpy(saved_->data(), buffer_.data(), BUFFERSIZE);
    // The file position is kept with the buffer, because the next read has to go on where the
    // saved buffer ended. There is one place to park, so a second save replaces the first.
    // Stretches of checksum or decryption still running are not kept.
    parked_ = {fd_, count_, bytesRead_, htell(fd_), preemptDecrypt_};
}

void InStream::restoreState()
{
    fd_ = parked_.fd;
    std::memcpy(buffer_.data(), saved_->data(), BUFFERSIZE);
    count_ = parked_.count;
    bytesRead_ = parked_.bytesRead;
    // A stream is parked between members, where nothing of the buffer
    // ahead is deciphered: the buffer holds those bytes as stored.
    storedFrom_ = bytesRead_;
    if (hlseek(fd_, parked_.position, FILE_BEGIN) == -1)
        fileError();
    preemptDecrypt_ = parked_.preemptDecrypt;
}

void InStream::mark()
{
    if (!mark_.buffer) {
        mark_.buffer = std::make_unique<HostBuffer>(BUFFERSIZE);
        mark_.buffer->setWipe(buffer_.wipes());
    }
    std::memcpy(mark_.buffer->data(), buffer_.data(), BUFFERSIZE);
    if (storedFrom_ < bytesRead_) {
        if (!mark_.stored)
            mark_.stored = std::make_unique<HostBuffer>(BUFFERSIZE);
        std::memcpy(mark_.stored->data() + storedFrom_, stored_->data() + storedFrom_,
                    static_cast<size_t>(bytesRead_ - storedFrom_));
    }
    mark_.count = count_;
    mark_.bytesRead = bytesRead_;
    mark_.storedFrom = storedFrom_;
    mark_.position = multipart_ ? currentPosition_ : htell(fd_);
    if (mark_.position < 0)
        fileError();
    mark_.doCrypt = doCrypt_;
    mark_.cryptLength = cryptLength_;
    mark_.doChecksum = doChecksum_;
    mark_.checksumLength = checksumLength_;
    mark_.crc = crc_.value;
    mark_.crc32 = crc32_;
    mark_.crc32Left = crc32Left_;
    mark_.digest = digest_;
    mark_.digestLength = digestLength_;
    if (cipher_ != nullptr)
        cipher_->keepMarkStep();
}

void InStream::backToMark()
{
    std::memcpy(buffer_.data(), mark_.buffer->data(), BUFFERSIZE);
    if (mark_.storedFrom < mark_.bytesRead)
        std::memcpy(stored_->data() + mark_.storedFrom, mark_.stored->data() + mark_.storedFrom,
                    static_cast<size_t>(mark_.bytesRead - mark_.storedFrom));
    count_ = mark_.count;
    bytesRead_ = mark_.bytesRead;
    storedFrom_ = mark_.storedFrom;
    const int64_t reached = multipart_ ? seekParts(mark_.position) : hlseek(fd_, mark_.position, FILE_BEGIN);
    if (reached == -1)
        fileError();
    doCrypt_ = mark_.doCrypt;
    cryptLength_ = mark_.cryptLength;
    doChecksum_ = mark_.doChecksum;
    checksumLength_ = mark_.checksumLength;
    crc_.value = mark_.crc;
    crc32_ = mark_.crc32;
    crc32Left_ = mark_.crc32Left;
    digest_ = mark_.digest;
    digestLength_ = mark_.digestLength;
    if (cipher_ != nullptr)
        cipher_->backToMarkStep();
}

void InStream::takeCrc32(Crc32 *crc, int64_t length)
{
    crc32_ = crc;
    crc32Left_ = length;
    if (crc != nullptr)
        crc->reset();
}

void InStream::checksumSetInput(int64_t length, bool reset)
{
    if (reset)
        crc_.reset();
    const int now = part(length, bytesRead_ - count_);
    crc_.update(buffer_.data() + count_, now);
    checksumLength_ = length - now;
    doChecksum_ = checksumLength_ > 0;
}

void InStream::checksumOff()
{
    doChecksum_ = false;
    checksumLength_ = 0;
}

void InStream::digestSetInput(ByteSink &digest, int64_t length)
{
    digest_ = &digest;
    digestLength_ = length;
    if (length > 0 && count_ < bytesRead_)
        digestStored(count_, bytesRead_ - count_);
    else if (length <= 0)
        digest_ = nullptr;
}

bool InStream::digestEnd()
{
    digest_ = nullptr;
    const bool whole = digestLength_ == 0;
    digestLength_ = 0;
    return whole;
}

void InStream::decryptInput(int64_t length, int32_t infoLength)
{
    if (cipher_ == nullptr)
        error(err00InternalError);
    if (preemptDecrypt_) {
        checksumSetInput(preemptedChecksumLength_ - infoLength, true);
        preemptDecrypt_ = false;
    }
    const int now = part(length, bytesRead_ - count_);
    if (now > 0)
        keepStored(count_);
    cipher_->decrypt(buffer_.data() + count_, now);
    cryptLength_ = length - now;
    doCrypt_ = cryptLength_ > 0;
}

void InStream::preemptCryptChecksum(int64_t length)
{
    preemptDecrypt_ = true;
    preemptedChecksumLength_ = length;
}

bool InStream::readEncryptionInfo(int32_t &infoLength)
{
    if (encryption_ == nullptr)
        error(err00InternalError);
    // The block itself is not enciphered, whatever stretch ran before.
    doCrypt_ = false;
    cryptLength_ = 0;
    infoLength = 0;
    return encryption_->getEncryptionInfo(*this, infoLength);
}

bool InStream::cryptSetInput(int64_t length, int32_t &infoLength)
{
    if (!readEncryptionInfo(infoLength))
        return false;
    decryptInput(length - infoLength, infoLength);
    return true;
}

bool InStream::cryptSetInputData(int64_t dataLength, int32_t &infoLength)
{
    if (!readEncryptionInfo(infoLength))
        return false;
    decryptInput(dataLength, infoLength);
    return true;
}

// ---- Translation

Translator::Translator() : buffer_(BUFFERSIZE) {}

void Translator::set(uint16_t kinds, uint8_t lineEnd)
{
    kinds_ = kinds & (XLATE_EOL | XLATE_EBCDIC | XLATE_PRIME);
    lineEnd_ = lineEnd;
    heldCR_ = false;
}

void Translator::put(uint8_t byte, ByteSink &sink)
{
    buffer_.data()[count_++] = byte;
    if (count_ == BUFFERSIZE) {
        count_ = 0;
        sink.write(buffer_.data(), BUFFERSIZE);
    }
}

void Translator::flush(ByteSink &sink)
{
    // A CR still held at the end has no line end after it, so it is a character of the text and
    // goes out ahead of the flush.
    if (heldCR_) {
        heldCR_ = false;
        put('\r', sink);
    }
    if (count_ != 0) {
        const int count = count_;
        count_ = 0;
        sink.write(buffer_.data(), count);
    }
}

// Prime text: the high bit set on every character, blank runs as 0x91 and
// a count; its line feeds become the host's line ends, LF.
void Translator::translatePrime(const uint8_t *data, int count, ByteSink &sink)
{
    for (int i = 0; i < count; i++) {
        const uint8_t byte = data[i];
        // Tested first, so that a count byte of 0x91 is taken as 145 blanks and not as a new run.
        // The mark outlasts the call, so a run code and its count may lie in different buffers.
        // 0x91 0x05 gives five blanks, 0xC1 gives 'A'.
        if (runCount_) {
            for (int blank = 0; blank < byte; blank++)
                put(' ', sink);
            runCount_ = false;
        } else if (byte == 0x91) {
            runCount_ = true;
        } else if (byte != 0x00) {
            put(static_cast<uint8_t>(byte ^ 0x80), sink);
        }
    }
}

// Every line-end byte becomes the host's line end, LF, and a CR right
// before it is dropped, so CR LF text becomes LF text; Ctrl-Z is dropped. A
// CR is held back until the byte after it shows whether it ends a line.
void Translator::translateLineEnds(const uint8_t *data, int count, ByteSink &sink)
{
    for (int i = 0; i < count; i++) {
        const uint8_t byte = data[i];
        if (byte == 0x1A)
            continue;
        // Tested before the CR cases, so that a line end that is itself CR becomes LF and is not
        // held. With LF as the line end, CR CR LF comes out as CR LF: the second CR pushes out the
        // first and is then dropped.
        if (byte == lineEnd_) {
            heldCR_ = false;
            put('\n', sink);
            continue;
        }
        if (heldCR_) {
            heldCR_ = false;
            put('\r', sink);
        }
        if (byte == '\r')
            heldCR_ = true;
        else
            put(byte, sink);
    }
}

void Translator::translate(uint8_t *data, int count, ByteSink &sink)
{
    if (kinds_ & XLATE_PRIME) {
        translatePrime(data, count, sink);
        return;
    }
    // The character set is changed first and in the caller's buffer, so the line-end byte is
    // compared with the translated text. Prime text has its own rules and takes neither step.
    if (kinds_ & XLATE_EBCDIC) {
        for (int i = 0; i < count; i++)
            data[i] = xlateTbl[data[i]];
    }
    if (kinds_ & XLATE_EOL)
        translateLineEnds(data, count, sink);
    else
        sink.write(data, count);
}

// ---- The ANSI filter

AnsiFilter::AnsiFilter() : buffer_(BUFFERSIZE) {}

void AnsiFilter::put(uint8_t byte, int fd, int &used)
{
    buffer_.data()[used++] = byte;
    if (used == BUFFERSIZE) {
        writeToHost(fd, buffer_.data(), used);
        used = 0;
    }
}

void AnsiFilter::filterText(uint8_t byte, int fd, int &used)
{
    auto emit = [&](uint8_t shown) { put(shown, fd, used); };
    if (byte == ESC) {
        utf8_.finish(emit);
        state_ = State::escape;
        return;
    }
    if (byte >= 0x20 || isLineControl(byte))
        utf8_.put(byte, emit);
    else
        utf8_.finish(emit);
}

// A control sequence: parameter bytes, intermediate bytes, a final byte.
// Only ESC [ digits and ';' m passes; a control byte cuts the sequence off
// and counts as text, as on a terminal.
void AnsiFilter::filterParameters(uint8_t byte, int fd, int &used)
{
    if (byte >= 0x20 && byte <= 0x3F) {
        const bool digits = (byte >= '0' && byte <= '9') || byte == ';';
        if (digits && colours_ && length_ < static_cast<int>(sizeof sequence_) - 1)
            sequence_[length_++] = byte;
        else
            colours_ = false;
        return;
    }
    state_ = State::text;
    if (byte == 'm' && colours_) {
        sequence_[length_++] = byte;
        for (int i = 0; i < length_; i++)
            put(sequence_[i], fd, used);
    } else if (byte < 0x40 || byte > 0x7E) {
        filter(byte, fd, used);
    }
}

void AnsiFilter::filter(uint8_t byte, int fd, int &used)
{
    switch (state_) {
    case State::text:
        filterText(byte, fd, used);
        return;
    case State::escape:
        if (byte == '[') {
            state_ = State::parameters;
            sequence_[0] = ESC;
            sequence_[1] = byte;
            length_ = 2;
            colours_ = true;
        } else if (byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_') {
            state_ = State::string;
        } else if (byte >= 0x20 && byte <= 0x2F) {
            state_ = State::intermediates;
        } else if (byte >= 0x30 && byte <= 0x7E) {
            state_ = State::text;
        } else if (byte != ESC) {
            state_ = State::text;
            filter(byte, fd, used);
        }
        return;
    case State::intermediates:
        if (byte >= 0x20 && byte <= 0x2F)
            return;
        state_ = State::text;
        if (byte < 0x30 || byte > 0x7E)
            filter(byte, fd, used);
        return;
    case State::parameters:
        filterParameters(byte, fd, used);
        return;
    case State::string:
        // BEL ends an OSC; CAN and SUB cut any control string off.
        if (byte == ESC)
            state_ = State::stringEscape;
        else if (byte == BEL || byte == CAN || byte == SUB)
            state_ = State::text;
        return;
    case State::stringEscape:
        // ESC \ is the string terminator; any other escape starts anew.
        state_ = State::escape;
        if (byte == '\\')
            state_ = State::text;
        else
            filter(byte, fd, used);
        return;
    }
}

void AnsiFilter::write(int fd, const uint8_t *data, int count)
{
    int used = 0;
    for (int i = 0; i < count; i++)
        filter(data[i], fd, used);
    if (used != 0)
        writeToHost(fd, buffer_.data(), used);
}

// ---- The archive writer

void ArchiveWriter::reset()
{
    totalLength_ = 0;
    currLength_ = 0;
    limit_ = INT64_MAX;
    currPart_ = 0;
}

void ArchiveWriter::write(const uint8_t *data, int count)
{
    if (totalLength_ + currLength_ + count > limit_)
        error(err53ArchivePast4GiB);
    const int written = multipart_ ? writeToPart(currLength_, data, count) : writeToHost(fd_, data, count);
    currLength_ += written;
    if (written < count) {
        if (!multipart_)
            error(err02OutOfDiskSpace);
        changePart(data + written, count - written, MIN_PART_CONTENTS);
    }
}

// Writes count bytes at offset of the part file, as many as its disk
// takes: a volume takes them up to its size. A volume that takes fewer
// lies on a full file system, which no further volume mends.
int ArchiveWriter::writeToPart(int64_t offset, const uint8_t *data, int count)
{
    const int64_t size = disks_->volumeSize();
    if (size == 0)
        return writeToHost(fd_, data, count);
    const int room = offset >= size ? 0 : part(size - offset, count);
    const int written = writeToHost(fd_, data, room);
    if (written < room)
        error(err02OutOfDiskSpace);
    return written;
}

// Reads count bytes of the part file at offset into the carry area.
void ArchiveWriter::readBack(int64_t offset, int count)
{
    carry_.resize(static_cast<size_t>(count));
    if (count == 0)
        return;
    if (hlseek(fd_, offset, FILE_BEGIN) == -1 || hread(fd_, carry_.data(), count) != count)
        fileError();
}

void ArchiveWriter::writeTrailer()
{
    uint8_t trailer[PART_TRAILER_SIZE];
    mputWord(trailer, static_cast<uint16_t>(currPart_));
    trailer[2] = 0x01;
    std::memcpy(trailer + 3, QUIRN_ID, QUIRN_ID_SIZE);
    if (writeToHost(fd_, trailer, PART_TRAILER_SIZE) != PART_TRAILER_SIZE)
        fileError();
}

// The disk is full after currLength_ bytes of the part file. A part that
// keeps more than minContents bytes of contents is closed with its trailer
// over its last 7 bytes, which are carried onto the next disk; a smaller
// one is deleted and all its contents are carried. The count bytes of rest
// that did not fit follow the carried bytes on the fresh disk.
void ArchiveWriter::changePart(const uint8_t *rest, int count, int32_t minContents)
{
    // Magic bytes that did not reach the disk are no contents: every part
    // writes its own.
    if (currLength_ < QUIRN_ID_SIZE) {
        const int magicLeft = QUIRN_ID_SIZE - static_cast<int>(currLength_) < count
                                  ? QUIRN_ID_SIZE - static_cast<int>(currLength_)
                                  : count;
        rest += magicLeft;
        count -= magicLeft;
    }
    const int64_t kept = currLength_ - QUIRN_ID_SIZE - PART_TRAILER_SIZE;
    if (kept > minContents) {
        // The next part's number must fit the part table's count, and the
        // table, which lands whole on one part, must hold its entry.
        if (currPart_ >= disks_->maxLastPart())
            error(err54TooManyParts, disks_->maxLastPart() + 1);
        readBack(currLength_ - PART_TRAILER_SIZE, PART_TRAILER_SIZE);
        if (hlseek(fd_, currLength_ - PART_TRAILER_SIZE, FILE_BEGIN) == -1)
            fileError();
        writeTrailer();
        disks_->closePart(currPart_);
        disks_->addPartEnd(static_cast<uint32_t>(totalLength_ + kept));
        totalLength_ += kept;
        currPart_++;
    } else {
        readBack(QUIRN_ID_SIZE, currLength_ > QUIRN_ID_SIZE ? static_cast<int>(currLength_ - QUIRN_ID_SIZE) : 0);
        disks_->dropPart();
    }
    startPart();
    if (count > 0)
        write(rest, count);
}

// A fresh disk, tried with a write of 511 bytes (the magic, the carried
// bytes, zeros) and refused when it takes fewer; the rest of that write is
// overwritten by what follows, and the last part is cut after its end.
void ArchiveWriter::startPart()
{
    const int carried = static_cast<int>(carry_.size());
    const int size = QUIRN_ID_SIZE + carried > MIN_DISK_ROOM ? QUIRN_ID_SIZE + carried : MIN_DISK_ROOM;
    std::vector<uint8_t> probe(static_cast<size_t>(size), 0);
    std::memcpy(probe.data(), QUIRN_ID, QUIRN_ID_SIZE);
    if (carried != 0)
        std::memcpy(probe.data() + QUIRN_ID_SIZE, carry_.data(), static_cast<size_t>(carried));
    for (;;) {
        fd_ = disks_->newPart();
        if (writeToPart(0, probe.data(), size) == size)
            break;
        disks_->dropPart();
    }
    currLength_ = QUIRN_ID_SIZE + carried;
    if (hlseek(fd_, currLength_, FILE_BEGIN) == -1)
        fileError();
    carry_.clear();
}

int ArchiveWriter::writeWhole(const uint8_t *data, int count)
{
    const int landed = writeToPart(currLength_, data, count);
    if (landed < count) {
        if (hlseek(fd_, currLength_, FILE_BEGIN) == -1 || htruncate(fd_) != 0)
            fileError();
        return landed;
    }
    currLength_ += landed;
    return landed;
}

void ArchiveWriter::changePartForTail()
{
    changePart(nullptr, 0, 0);
}

void ArchiveWriter::tailOnOwnDisk(const uint8_t *tail, int count)
{
    writeTrailer();
    disks_->closePart(currPart_);
    std::vector<uint8_t> part(static_cast<size_t>(QUIRN_ID_SIZE + count));
    std::memcpy(part.data(), QUIRN_ID, QUIRN_ID_SIZE);
    std::memcpy(part.data() + QUIRN_ID_SIZE, tail, static_cast<size_t>(count));
    for (;;) {
        fd_ = disks_->newPart();
        if (writeToPart(0, part.data(), static_cast<int>(part.size())) == static_cast<int>(part.size()))
            break;
        disks_->dropPart();
    }
    currLength_ = static_cast<int64_t>(part.size());
}

void ArchiveWriter::endLastPart()
{
    if (hlseek(fd_, currLength_, FILE_BEGIN) == -1 || htruncate(fd_) != 0)
        fileError();
    multipart_ = false;
}

void ArchiveWriter::discardWritten(int64_t count)
{
    if (hlseek(fd_, -count, FILE_CURRENT) == -1 || htruncate(fd_) != 0)
        fileError();
    currLength_ -= count;
}

// ---- The intercept

void Intercept::set(int value)
{
    ansi_.restart();
    if ((value == INTERCEPT_VIEWER && viewer_ == nullptr) || (value == INTERCEPT_SINK && sink_ == nullptr))
        error(err00InternalError);
    value_ = value;
}

void Intercept::write(const uint8_t *data, int count)
{
    switch (value_) {
    case INTERCEPT_WRITE:
        writer_.write(data, count);
        return;
    case INTERCEPT_VIEWER:
        viewer_->write(data, count);
        return;
    case INTERCEPT_ANSI:
        ansi_.write(writer_.fd(), data, count);
        return;
    case INTERCEPT_SINK:
        sink_->write(data, count);
        return;
    default:
        return;
    }
}

// ---- Output

OutStream::OutStream(Crc16 &crc) : buffer_(BUFFERSIZE), checksum_(crc) {}

void OutStream::setWipe(bool wipe)
{
    buffer_.setWipe(wipe);
}

void OutStream::reset()
{
    count_ = 0;
    writer_.reset();
    cipher_.stop();
    checksum_.stop();
    digest_.stop();
}

// The filters over the buffered bytes, in the chain's order: the pending
// encryption, then the pending checksum and digest (a record's checksum
// before the encryption); the marks go back to the start.
void OutStream::applyFilters()
{
    if (checksumBeforeCipher_)
        checksum_.pass(buffer_.data(), count_, 0);
    cipher_.pass(buffer_.data(), count_, 0);
    if (!checksumBeforeCipher_)
        checksum_.pass(buffer_.data(), count_, 0);
    digest_.pass(buffer_.data(), count_, 0);
}

void OutStream::handOn()
{
    while (count_ == BUFFERSIZE) {
        applyFilters();
        writeBuffer(BUFFERSIZE);
    }
}

void OutStream::putWord(uint16_t value)
{
    putByte(value >> 8);
    putByte(value & 0xFF);
}

void OutStream::putLong(uint32_t value)
{
    putWord(static_cast<uint16_t>(value >> 16));
    putWord(static_cast<uint16_t>(value & 0xFFFF));
}

void OutStream::takeCrc32(Crc32 *crc)
{
    text_.takeCrc32(crc);
    if (crc != nullptr)
        crc->reset();
}

void OutStream::writeBuffer(int count)
{
    count_ = 0;
    text_.write(buffer_.data(), count);
}

// Translated text passes no filter over the buffer: it is extracted data.
void OutStream::flush()
{
    if (text_.translates()) {
        writeBuffer(count_);
        text_.flush();
        return;
    }
    if (count_ == 0)
        return;
    applyFilters();
    writeBuffer(count_);
}

void OutStream::discardWritten(int64_t count)
{
    flush();
    writer_.discardWritten(count);
}

// The buffered bytes are stored bytes once the pending encryption is done.
void OutStream::digestEnd()
{
    if (!digest_.active())
        return;
    encryptPending();
    digest_.end(buffer_.data(), count_);
}

void OutStream::encryptBegin()
{
    if (!cipher_.hasCipher())
        error(err00InternalError);
    cipher_.begin(count_);
}

EncryptionInfo &InStream::encryption() const
{
    if (encryption_ == nullptr)
        error(err00InternalError);
    return *encryption_;
}

EncryptionInfo &OutStream::encryption() const
{
    if (encryption_ == nullptr)
        error(err00InternalError);
    return *encryption_;
}

int32_t OutStream::cryptBegin(bool mainKey)
{
    // The encryption block is written before the encryption begins, so the mark lies behind it and
    // this stretch does not encipher it.
    const int32_t length = encryption().putEncryptionInfo(*this, mainKey);
    encryptBegin();
    return length;
}

void OutStream::resetIntercept()
{
    if (intercept_.value() == INTERCEPT_VIEWER) {
        flush();
        intercept_.endText();
    }
    intercept_.reset();
}

// ---- Directory data

DirStream::DirStream(Crc16 &crc) : crc_(crc), buffer_(DIRBUFSIZE) {}

void DirStream::reset()
{
    count_ = 0;
    doChecksum_ = false;
}

void DirStream::putByte(int byte)
{
    // The buffer is written when a byte finds it full, not when it becomes full. Directory data
    // goes straight to its file, without encryption, translation or a change of disk.
    if (count_ == DIRBUFSIZE)
        writeBuffer(DIRBUFSIZE);
    buffer_.data()[count_++] = static_cast<uint8_t>(byte);
}

void DirStream::putWord(uint16_t value)
{
    putByte(value >> 8);
    putByte(value & 0xFF);
}

void DirStream::putLong(uint32_t value)
{
    putWord(static_cast<uint16_t>(value >> 16));
    putWord(static_cast<uint16_t>(value & 0xFFFF));
}

void DirStream::writeBuffer(int count)
{
    if (doChecksum_) {
        crc_.update(buffer_.data() + checksumMark_, count - checksumMark_);
        checksumMark_ = 0;
    }
    count_ = 0;
    if (writeToHost(fd_, buffer_.data(), count) < count)
        error(err02OutOfDiskSpace);
}

void DirStream::flush()
{
    if (count_ != 0)
        writeBuffer(count_);
}

void DirStream::checksumBegin(bool reset)
{
    doChecksum_ = true;
    if (reset)
        crc_.reset();
    checksumMark_ = count_;
}

void DirStream::checksumEnd()
{
    if (doChecksum_)
        crc_.update(buffer_.data() + checksumMark_, count_ - checksumMark_);
    doChecksum_ = false;
}

// ---- Numbers in memory

void mputWord(uint8_t *buffer, uint16_t value)
{
    buffer[0] = static_cast<uint8_t>(value >> 8);
    buffer[1] = static_cast<uint8_t>(value);
}

void mputLong(uint8_t *buffer, uint32_t value)
{
    // High word first: 0x12345678 is stored as 12 34 56 78, the order getLong() and mgetLong()
    // read.
    mputWord(buffer, static_cast<uint16_t>(value >> 16));
    mputWord(buffer + 2, static_cast<uint16_t>(value));
}

uint16_t mgetWord(const uint8_t *buffer)
{
    return static_cast<uint16_t>((buffer[0] << 8) | buffer[1]);
}

uint32_t mgetLong(const uint8_t *buffer)
{
    // The cast comes before the shift, because a 16-bit value would be shifted as a signed int and
    // 0x8000 or more would not fit.
    return (static_cast<uint32_t>(mgetWord(buffer)) << 16) | mgetWord(buffer + 2);
}

// ---- The run's streams

void Streams::setWipe(bool wipe)
{
    in.setWipe(wipe);
    out.setWipe(wipe);
    dir.setWipe(wipe);
}

}  // namespace quirn
