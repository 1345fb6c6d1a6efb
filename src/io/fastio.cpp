#include "io/fastio.h"

#include <cstdint>
#include <cstring>

#include "crypt/mdc.h"
#include "front/cli.h"
#include "system/error.h"
#include "io/crc16.h"
#include "system/posix.h"

namespace quirn {

uint8_t *_inBuffer = nullptr;
uint8_t *_outBuffer = nullptr;
uint8_t *mrglBuffer = nullptr;
uint8_t *dirBuffer = nullptr;

int _inFD = -1;
int _inByteCount = 0;
int _inBytesRead = 0;
int32_t currentPosition = 0;
int32_t segmentEnd = 0;
int64_t skipDist = 0;

int _outFD = -1;
int _outByteCount = 0;
int mrglBufCount = 0;
int dirBufCount = 0;
int32_t currLength = 0;
int32_t totalLength = 0;


bool doChecksumIn = false;
int32_t checksumLength = 0;
bool doCryptIn = false;
int32_t cryptLength = 0;
bool preemptDecrypt = false;
int32_t preemptedChecksumLength = 0;
bool doChecksumOut = false;
int checksumMark = 0;
bool doCryptOut = false;
int cryptMark = 0;
bool doChecksumDirOut = false;
int dirChecksumMark = 0;
int outputIntercept = 1;
uint8_t lineEndChar = 0;

namespace {

// Write modes of the multipart writer.
int atomicWrite = 0;
int atomicWriteOK = 0;
int padOutput = 0;
int outputAdjusted = 0;
int minPartSize = 500;

// Prime translation: the next byte is a count of blanks.
uint8_t isRunCount = 0;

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

// Parked input stream of saveInputState.
struct {
    int fd;
    int byteCount;
    int bytesRead;
    int32_t position;
    bool preemptDecrypt;
    uint16_t multipartFlags;
} savedInput;

uint8_t *allocBuffer(int size)
{
    auto *buffer = static_cast<uint8_t *>(hmalloc(static_cast<size_t>(size)));
    if (buffer == nullptr)
        error(err01);
    return buffer;
}

void releaseBuffer(uint8_t *&buffer, int size)
{
    if (buffer == nullptr)
        return;
    if (flags & FLAG_CRYPT)
        std::memset(buffer, 0, static_cast<size_t>(size));
    hfree(buffer);
    buffer = nullptr;
}

// Applies the input hooks to the count bytes that just arrived at the start
// of _inBuffer: the checksum first, then the decryption.
void applyInputHooks(int count)
{
    if (doChecksumIn) {
        int n = checksumLength < count ? static_cast<int>(checksumLength) : count;
        crc16buffer(_inBuffer, n);
        checksumLength -= n;
        if (checksumLength == 0)
            doChecksumIn = false;
    }
    if (doCryptIn) {
        int n = cryptLength < count ? static_cast<int>(cryptLength) : count;
        decryptCFB(_inBuffer, n);
        cryptLength -= n;
        if (cryptLength == 0)
            doCryptIn = false;
    }
}

// Applies the pending output encryption, then the pending output checksum,
// to the buffered bytes, and resets both marks.
void applyOutputHooks()
{
    if (doCryptOut) {
        encryptCFB(_outBuffer + cryptMark, _outByteCount - cryptMark);
        cryptMark = 0;
    }
    if (doChecksumOut) {
        crc16buffer(_outBuffer + checksumMark, _outByteCount - checksumMark);
        checksumMark = 0;
    }
}

void putMrglByte(uint8_t byte)
{
    mrglBuffer[mrglBufCount++] = byte;
    if (mrglBufCount == BUFFERSIZE)
        writeMrglBuffer(BUFFERSIZE);
}

// Prime text: the high bit set on every character, blank runs as 0x91 and
// a count, line feeds with a carriage return before them.
void translatePrime(const uint8_t *data, int count)
{
    for (int i = 0; i < count; i++) {
        uint8_t byte = data[i];
        if (isRunCount) {
            for (int blank = 0; blank < byte; blank++)
                putMrglByte(' ');
            isRunCount = 0;
        } else if (byte == 0x91) {
            isRunCount = 1;
        } else if (byte != 0x00) {
            if (byte == 0x8A)
                putMrglByte('\r');
            putMrglByte(static_cast<uint8_t>(byte ^ 0x80));
        }
    }
}

void translateLineEnds(const uint8_t *data, int count)
{
    for (int i = 0; i < count; i++) {
        uint8_t byte = data[i];
        if (byte == lineEndChar) {
            putMrglByte('\r');
            putMrglByte('\n');
        } else if (byte != 0x1A) {
            putMrglByte(byte);
        }
    }
}

void translateOutput(uint8_t *data, int count)
{
    if (xlateFlags & XLATE_PRIME) {
        translatePrime(data, count);
        return;
    }
    if (xlateFlags & XLATE_EBCDIC) {
        for (int i = 0; i < count; i++)
            data[i] = xlateTbl[data[i]];
    }
    if (xlateFlags & XLATE_EOL)
        translateLineEnds(data, count);
    else
        vwrite(data, count);
}

void writeToHost(int fd, const uint8_t *data, int count, int &written)
{
    written = hwrite(fd, data, count);
    if (written == -1)
        fileError();
}

// The ANSI text filter: where an escape sequence stands, and the sequence
// collected so far (written only when it turns out to set attributes).
enum class AnsiState { text, escape, parameters };
AnsiState ansiState = AnsiState::text;
uint8_t ansiSequence[32];
int ansiLength = 0;

bool isLineControl(uint8_t byte)
{
    return byte == '\n' || byte == '\r' || byte == '\t' || byte == '\b' || byte == '\f';
}

void putAnsiByte(uint8_t byte, uint8_t *out, int &used)
{
    out[used++] = byte;
    if (used == BUFFERSIZE) {
        int written;
        writeToHost(_outFD, out, used, written);
        used = 0;
    }
}

void filterAnsiByte(uint8_t byte, uint8_t *out, int &used)
{
    switch (ansiState) {
    case AnsiState::text:
        if (byte == 0x1B) {
            ansiState = AnsiState::escape;
            ansiSequence[0] = byte;
            ansiLength = 1;
        } else if (byte >= 0x20 || isLineControl(byte)) {
            putAnsiByte(byte, out, used);
        }
        return;
    case AnsiState::escape:
        ansiState = byte == '[' ? AnsiState::parameters : AnsiState::text;
        ansiSequence[ansiLength++] = byte;
        return;
    case AnsiState::parameters:
        if ((byte >= '0' && byte <= '9') || byte == ';') {
            if (ansiLength < static_cast<int>(sizeof ansiSequence) - 1)
                ansiSequence[ansiLength++] = byte;
            else
                ansiState = AnsiState::text;
            return;
        }
        if (byte == 'm') {
            ansiSequence[ansiLength++] = byte;
            for (int i = 0; i < ansiLength; i++)
                putAnsiByte(ansiSequence[i], out, used);
        }
        ansiState = AnsiState::text;
        return;
    }
}

// Writes ANSI text through the filter; the translated-output buffer holds
// what passes.
void writeAnsiText(const uint8_t *data, int count)
{
    int used = 0;
    for (int i = 0; i < count; i++)
        filterAnsiByte(data[i], mrglBuffer, used);
    if (used != 0) {
        int written;
        writeToHost(_outFD, mrglBuffer, used, written);
    }
}

}  // namespace

void initFastIO()
{
    _inBuffer = allocBuffer(BUFFERSIZE);
    _outBuffer = allocBuffer(BUFFERSIZE);
    mrglBuffer = allocBuffer(BUFFERSIZE);
    dirBuffer = mrglBuffer + DIRBUFSIZE;
    initCRC16();
}

void endFastIO()
{
    releaseBuffer(_inBuffer, BUFFERSIZE);
    releaseBuffer(_outBuffer, BUFFERSIZE);
    releaseBuffer(mrglBuffer, BUFFERSIZE);
    dirBuffer = nullptr;
}

void resetFastIn()
{
    _inByteCount = 0;
    preemptDecrypt = false;
    doCryptIn = false;
    doChecksumIn = false;
    checksumLength = 0;
    cryptLength = 0;
    _inBytesRead = vread(_inBuffer, BUFFERSIZE);
}

void resetFastOut()
{
    dirBufCount = 0;
    mrglBufCount = 0;
    _outByteCount = 0;
    totalLength = 0;
    currLength = 0;
    doChecksumDirOut = false;
    doCryptOut = false;
    doChecksumOut = false;
    minPartSize = 500;
    padOutput = 0;
    atomicWrite = 0;
}

int refillInput()
{
    _inBytesRead = vread(_inBuffer, BUFFERSIZE);
    _inByteCount = 0;
    if (_inBytesRead == 0)
        return -1;
    return _inBuffer[_inByteCount++];
}

void handOnOutput()
{
    while (_outByteCount == BUFFERSIZE) {
        applyOutputHooks();
        writeBuffer(BUFFERSIZE);
    }
}

uint16_t fgetWord()
{
    int high = fgetByte();
    int low = fgetByte();
    return static_cast<uint16_t>(((high & 0xFF) << 8) | (low & 0xFF));
}

uint32_t fgetLong()
{
    uint32_t high = fgetWord();
    uint32_t low = fgetWord();
    return (high << 16) | low;
}

void skipSeek(int64_t count)
{
    // Lengths come from the archive: a negative skip (a damaged directory)
    // moves nothing.
    if (count <= 0)
        return;
    const int32_t available = _inBytesRead - _inByteCount;
    if (doCryptIn) {
        if (count < static_cast<int64_t>(available) + cryptLength) {
            while (count-- > 0)
                fgetByte();
            return;
        }
        cryptLength = 0;
        doCryptIn = false;
    }
    if (count < available) {
        _inByteCount += count;
        return;
    }
    const int64_t rest = count - available;
    if (rest > INT32_MAX)
        fileError();
    if (rest != 0) {
        if (multipartFlags & MULTIPART_READ)
            vlseek(static_cast<int32_t>(rest), FILE_CURRENT);
        else if (hlseek(_inFD, static_cast<int32_t>(rest), FILE_CURRENT) == -1)
            fileError();
    }
    _inBytesRead = BUFFERSIZE;
    _inByteCount = BUFFERSIZE;
}

void skipToData()
{
    if (skipDist != 0) {
        skipSeek(skipDist);
        skipDist = 0;
    }
}

int vread(uint8_t *buffer, int count)
{
    if (multipartFlags & MULTIPART_READ)
        notBuilt("Reading multipart archives");
    int bytesRead = hread(_inFD, buffer, count);
    if (bytesRead == -1)
        fileError();
    if (buffer == _inBuffer)
        applyInputHooks(bytesRead);
    currentPosition += bytesRead;
    return bytesRead;
}

int32_t vlseek(int32_t position, int whence)
{
    if (multipartFlags & MULTIPART_READ)
        notBuilt("Reading multipart archives");
    // A logical position from the archive may lie beyond the largest file
    // offset: no seek gets there.
    const int64_t offset = (whence == FILE_BEGIN) ? static_cast<int64_t>(position) + 4 : position;
    if (offset > INT32_MAX)
        return -1;
    return hlseek(_inFD, static_cast<int32_t>(offset), whence);
}

int32_t vtell()
{
    if (multipartFlags & MULTIPART_READ)
        return currentPosition;
    return htell(_inFD);
}

void setCurrPosition(int32_t position)
{
    currentPosition = position;
}

void saveInputState()
{
    savedInput.fd = _inFD;
    std::memcpy(mrglBuffer, _inBuffer, BUFFERSIZE);
    savedInput.byteCount = _inByteCount;
    savedInput.bytesRead = _inBytesRead;
    savedInput.position = (multipartFlags & MULTIPART_READ) ? currentPosition : htell(_inFD);
    savedInput.preemptDecrypt = preemptDecrypt;
    savedInput.multipartFlags = multipartFlags;
    multipartFlags &= static_cast<uint16_t>(~MULTIPART_READ);
}

void restoreInputState()
{
    _inFD = savedInput.fd;
    std::memcpy(_inBuffer, mrglBuffer, BUFFERSIZE);
    _inByteCount = savedInput.byteCount;
    _inBytesRead = savedInput.bytesRead;
    currentPosition = savedInput.position;
    multipartFlags = savedInput.multipartFlags;
    if (savedInput.multipartFlags & MULTIPART_READ)
        vlseek(savedInput.position, FILE_BEGIN);
    else if (hlseek(_inFD, savedInput.position, FILE_BEGIN) == -1)
        fileError();
    preemptDecrypt = savedInput.preemptDecrypt;
}

void fputWord(uint16_t value)
{
    fputByte(value >> 8);
    fputByte(value & 0xFF);
}

void fputLong(uint32_t value)
{
    fputWord(static_cast<uint16_t>(value >> 16));
    fputWord(static_cast<uint16_t>(value & 0xFFFF));
}

void writeBuffer(int count)
{
    if (!atomicWrite)
        _outByteCount = 0;
    if (flags & FLAG_XLATE)
        translateOutput(_outBuffer, count);
    else
        vwrite(_outBuffer, count);
}

void flushBuffer()
{
    if (flags & FLAG_XLATE) {
        writeBuffer(_outByteCount);
        flushMrglBuffer();
        return;
    }
    if (_outByteCount == 0)
        return;
    applyOutputHooks();
    if (padOutput) {
        for (int i = 0; i < 7; i++)
            fputByte(0);
        outputAdjusted = 0;
        while (_outByteCount != 0)
            writeBuffer(_outByteCount);
        if (!outputAdjusted)
            currLength -= 7;
    } else {
        writeBuffer(_outByteCount);
    }
}

void vwrite(const uint8_t *data, int count)
{
    if (outputIntercept != INTERCEPT_WRITE) {
        if (outputIntercept == INTERCEPT_VIEWER)
            notBuilt("The formatted text viewer");
        if (outputIntercept == INTERCEPT_ANSI)
            writeAnsiText(data, count);
        return;
    }
    int written;
    writeToHost(_outFD, data, count, written);
    if (!atomicWrite)
        currLength += written;
    if (written < count) {
        if (!(multipartFlags & MULTIPART_WRITE))
            error(err02);
        notBuilt("Writing multipart archives");
    }
    if (atomicWrite)
        atomicWriteOK = 1;
}

void writeMrglBuffer(int count)
{
    mrglBufCount = 0;
    vwrite(mrglBuffer, count);
}

void flushMrglBuffer()
{
    if (mrglBufCount != 0)
        writeMrglBuffer(mrglBufCount);
}

int32_t getCurrPosition()
{
    return totalLength + currLength + _outByteCount - 4;
}

void setWriteType(int type)
{
    if (type != 0)
        notBuilt("Writing multipart archives");
    atomicWrite = 0;
    padOutput = 0;
}

void fputDirByte(int byte)
{
    if (dirBufCount == DIRBUFSIZE)
        writeDirBuffer(DIRBUFSIZE);
    dirBuffer[dirBufCount++] = static_cast<uint8_t>(byte);
}

void fputDirWord(uint16_t value)
{
    fputDirByte(value >> 8);
    fputDirByte(value & 0xFF);
}

void fputDirLong(uint32_t value)
{
    fputDirWord(static_cast<uint16_t>(value >> 16));
    fputDirWord(static_cast<uint16_t>(value & 0xFFFF));
}

void writeDirBuffer(int count)
{
    if (doChecksumDirOut) {
        crc16buffer(dirBuffer + dirChecksumMark, count - dirChecksumMark);
        dirChecksumMark = 0;
    }
    dirBufCount = 0;
    int written;
    writeToHost(dirFileFD, dirBuffer, count, written);
    if (written < count)
        error(err02);
}

void flushDirBuffer()
{
    if (dirBufCount != 0)
        writeDirBuffer(dirBufCount);
}

void mputWord(uint8_t *buffer, uint16_t value)
{
    buffer[0] = static_cast<uint8_t>(value >> 8);
    buffer[1] = static_cast<uint8_t>(value);
}

void mputLong(uint8_t *buffer, uint32_t value)
{
    mputWord(buffer, static_cast<uint16_t>(value >> 16));
    mputWord(buffer + 2, static_cast<uint16_t>(value));
}

uint16_t mgetWord(const uint8_t *buffer)
{
    return static_cast<uint16_t>((buffer[0] << 8) | buffer[1]);
}

uint32_t mgetLong(const uint8_t *buffer)
{
    return (static_cast<uint32_t>(mgetWord(buffer)) << 16) | mgetWord(buffer + 2);
}

void checksumBegin(bool reset)
{
    doChecksumOut = true;
    if (reset)
        crc16 = 0;
    checksumMark = _outByteCount;
}

void checksumEnd()
{
    if (doChecksumOut)
        crc16buffer(_outBuffer + checksumMark, _outByteCount - checksumMark);
    doChecksumOut = false;
}

void checksumDirBegin(bool reset)
{
    doChecksumDirOut = true;
    if (reset)
        crc16 = 0;
    dirChecksumMark = dirBufCount;
}

void checksumDirEnd()
{
    if (doChecksumDirOut)
        crc16buffer(dirBuffer + dirChecksumMark, dirBufCount - dirChecksumMark);
    doChecksumDirOut = false;
}

void checksumSetInput(int32_t length, bool reset)
{
    if (reset)
        crc16 = 0;
    int32_t available = _inBytesRead - _inByteCount;
    if (available < 0)
        available = 0;
    int32_t now = length < available ? length : available;
    crc16buffer(_inBuffer + _inByteCount, static_cast<int>(now));
    checksumLength = length - now;
    doChecksumIn = checksumLength > 0;
}

void encryptOutputBegin()
{
    doCryptOut = true;
    cryptMark = _outByteCount;
}

void encryptOutputEnd()
{
    if (doCryptOut)
        encryptCFB(_outBuffer + cryptMark, _outByteCount - cryptMark);
    doCryptOut = false;
}

void decryptInput(int32_t length, int32_t infoLength)
{
    if (preemptDecrypt) {
        checksumSetInput(preemptedChecksumLength - infoLength, true);
        preemptDecrypt = false;
    }
    int32_t available = _inBytesRead - _inByteCount;
    if (available < 0)
        available = 0;
    int32_t now = length < available ? length : available;
    decryptCFB(_inBuffer + _inByteCount, static_cast<int>(now));
    cryptLength = length - now;
    doCryptIn = cryptLength > 0;
}

void preemptCryptChecksum(int32_t length)
{
    preemptDecrypt = true;
    preemptedChecksumLength = length;
}

void initTranslationSystem(uint8_t lineEnd)
{
    lineEndChar = lineEnd;
}

void setOutputIntercept(int value)
{
    ansiState = AnsiState::text;
    if (value == 2)
        notBuilt("The formatted text viewer");
    outputIntercept = value;
}

void resetOutputIntercept()
{
    outputIntercept = 1;
}

}  // namespace quirn
