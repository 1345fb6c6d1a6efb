// The buffered streams through which every archive byte passes: one input
// stream, one output stream and one directory-data stream, with big-endian
// numbers and logical positions that count from the byte after the leading
// magic. The hooks switched on around stretches of bytes live here too: the
// CRC-16 over input, output and directory data, encryption of output and
// decryption of input, translation of extracted text, and the output
// intercept.
#pragma once

#include <cstdint>

namespace quirn {

constexpr int BUFFERSIZE = 16384;
constexpr int DIRBUFSIZE = 8192;

// Buffers, allocated once by initFastIO. dirBuffer is the upper half of
// mrglBuffer.
extern uint8_t *_inBuffer;
extern uint8_t *_outBuffer;
extern uint8_t *mrglBuffer;
extern uint8_t *dirBuffer;

// Input state.
extern int _inFD;
extern int _inByteCount;
extern int _inBytesRead;
extern int32_t currentPosition;
extern int32_t segmentEnd;
// Input still to pass over. Member and attribute lengths from the archive
// add up here: 64 bits wide, so that no sum of them wraps.
extern int64_t skipDist;

// Output state.
extern int _outFD;
extern int _outByteCount;
extern int mrglBufCount;
extern int dirBufCount;
extern int32_t currLength;
extern int32_t totalLength;


// Hook state.
extern bool doChecksumIn;
extern int32_t checksumLength;
extern bool doCryptIn;
extern int32_t cryptLength;
extern bool preemptDecrypt;
extern int32_t preemptedChecksumLength;
extern bool doChecksumOut;
extern int checksumMark;
extern bool doCryptOut;
extern int cryptMark;
extern bool doChecksumDirOut;
extern int dirChecksumMark;
extern int outputIntercept;

// Set-up.
void initFastIO();
void endFastIO();
void resetFastIn();
void resetFastOut();

// Refills the input buffer; returns the next byte or -1.
int refillInput();
// Hands the full output buffer on.
void handOnOutput();

// Input. fgetByte returns 0..255, or -1 at the end of the data.
inline int fgetByte()
{
    if (_inByteCount == BUFFERSIZE)
        return refillInput();
    if (_inByteCount == _inBytesRead)
        return -1;
    return _inBuffer[_inByteCount++];
}
uint16_t fgetWord();
uint32_t fgetLong();
// Passes over count bytes of input; a count of 0 or less moves nothing, a
// seek beyond the largest position of a file is a file error.
void skipSeek(int64_t count);
void skipToData();
int vread(uint8_t *buffer, int count);
int32_t vlseek(int32_t position, int whence);
int32_t vtell();
void setCurrPosition(int32_t position);
void saveInputState();
void restoreInputState();

// Output.
inline void fputByte(int byte)
{
    if (_outByteCount == BUFFERSIZE)
        handOnOutput();
    _outBuffer[_outByteCount++] = static_cast<uint8_t>(byte);
}
void fputWord(uint16_t value);
void fputLong(uint32_t value);
void writeBuffer(int count);
void flushBuffer();
void vwrite(const uint8_t *data, int count);
void writeMrglBuffer(int count);
void flushMrglBuffer();
int32_t getCurrPosition();
void setWriteType(int type);

// Directory-data output, to dirFileFD.
void fputDirByte(int byte);
void fputDirWord(uint16_t value);
void fputDirLong(uint32_t value);
void writeDirBuffer(int count);
void flushDirBuffer();

// Big-endian numbers in memory.
void mputWord(uint8_t *buffer, uint16_t value);
void mputLong(uint8_t *buffer, uint32_t value);
uint16_t mgetWord(const uint8_t *buffer);
uint32_t mgetLong(const uint8_t *buffer);

// Checksum hooks: with reset the register starts at 0, otherwise the CRC
// continues.
void checksumBegin(bool reset);
void checksumEnd();
void checksumDirBegin(bool reset);
void checksumDirEnd();
void checksumSetInput(int32_t length, bool reset);

// Output encryption from the current end of the output buffer on, and its
// end. Decryption of the next length bytes of input.
void encryptOutputBegin();
void encryptOutputEnd();
// infoLength is the length of the encryption information block just read.
void decryptInput(int32_t length, int32_t infoLength);
void preemptCryptChecksum(int32_t length);

// Translation of extracted text: lineEndChar is the byte that ends a line
// in the member's text.
extern uint8_t lineEndChar;
void initTranslationSystem(uint8_t lineEnd);

// Output intercept: 1 writes (the initial value), 0 discards, 2 feeds the
// formatted text viewer, 3 writes ANSI text from an archive to the console
// with only its colour and attribute sequences (ESC [ ... m) and the plain
// line controls kept, so that it cannot retitle, reprogram or query the
// terminal.
constexpr int INTERCEPT_DISCARD = 0;
constexpr int INTERCEPT_WRITE = 1;
constexpr int INTERCEPT_VIEWER = 2;
constexpr int INTERCEPT_ANSI = 3;
void setOutputIntercept(int value);
void resetOutputIntercept();

}  // namespace quirn
