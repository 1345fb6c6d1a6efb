// Putting one disk file into the archive as a member, and getting members
// back out: extracting them to disk, testing them, showing them on the
// screen. Also the plain copy of archive bytes from the input stream to the
// output stream that the changing commands and the recovery use.
#pragma once

#include <cstdint>

#include "front/cli.h"

namespace quirn {

struct FILEINFO;
struct FILEHDR;

// System code written into every member: the program keeps the behaviour
// of its OS/2 home.
constexpr uint16_t SYSTEM_CODE = 5;

// Members of at most this length are stored, not packed.
constexpr int32_t MAX_STORED_LENGTH = 50;

// Results of extractData.
constexpr int EXTRACT_DAMAGED = 0;  // decoded; check value wrong or data ended early
constexpr int EXTRACT_OK = 1;       // decoded, check value right
constexpr int EXTRACT_SKIPPED = 2;  // not decoded; the input is still in step

// The member being extracted: its path as shown (fileName) and on disk
// (filePath); when the file on disk gets another name than the member's,
// fileNameChanged is set and oldFileName holds the member's own name.
// createOnWrite asks extractData to create filePath.
extern char fileName[PATH_BUFSIZE];
extern char filePath[PATH_BUFSIZE];
extern char oldFileName[PATH_BUFSIZE];
extern int fileNameChanged;
extern int createOnWrite;

// Writes the file open as handle (also _inFD) into the output stream,
// packed or stored, with its attribute records behind it, and records the
// member: a new one in directory dirIndex, or, with overWriteEntry set, in
// place of the values of fileHdrCurrPtr. path is the file on disk, info its
// find record.
void addData(const char *path, const FILEINFO *info, int dirIndex, int handle);

// Copies length bytes from the input file (read directly, past the input
// buffer) into the output stream; the last part of a block stays buffered.
// The input ending early is a file error.
void moveData(int32_t length);

// Extracts, tests or shows one member according to choice, with the input
// stream at the member's data. Returns with the input behind the member or
// skipDist holding what is left to pass over; the result is 1 when the
// member was decoded whole and its check value was right (for X: written to
// disk), else 0.
int retrieveData(FILEHDR *member);

// In a unit-compressed archive every member up to the last one wanted must
// be decoded to keep the single stream in step: decodes the member as a
// test, asking nothing.
void decodeInStep(FILEHDR *member);

// Decodes one member's data of length bytes (uncompressedLength once
// decoded) into the output stream: info is its hdrFlags word, extra its
// extra-info byte or 0. With show set the progress line and the messages
// are printed and createOnWrite is acted on. Returns an EXTRACT_ result.
int extractData(uint16_t info, uint8_t extra, int32_t length, int32_t uncompressedLength, int show);

}  // namespace quirn
