// Putting one disk file into the archive as a member, and getting members
// back out: extracting them to disk, testing them, showing them on the
// screen. Also the plain copy of archive bytes from the input stream to the
// output stream that the changing commands and the recovery use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "arcdir/arcdir.h"
#include "system/entry.h"

#include "io/crc16.h"
#include "io/crc32.h"
#include "io/fastio.h"
#include "system/options.h"

namespace quirn {

class ArcDir;
struct ArchiveState;
class Compressor;
class DirIO;
class Destination;
class EaRecords;
class KindRecords;
class Paths;
class Console;
struct EntryDetails;
struct FILEHDR;
struct FILEHEADER;
struct FILEINFO;
class UnpackTurns;
struct PendingMember;
struct UnpackOutcome;
struct PackedData;
struct PackJob;
enum class Way;

// System code written into every member: the program keeps the behaviour
// of its OS/2 home.
constexpr uint16_t SYSTEM_CODE = static_cast<uint16_t>(HostSystem::os2);

// Members of at most this length are stored, not packed.
constexpr int32_t MAX_STORED_LENGTH = 50;

// The methods of a member's data (HDR_METHOD of its flags).
constexpr uint16_t METHOD_STORED = 0x0000;
constexpr uint16_t METHOD_PACKED = 0x0040;
// Methods from this value on are not known here.
constexpr uint16_t METHOD_UNKNOWN = 0x0080;

// What extracting a member's data came to.
enum class ExtractResult {
    damaged,     // decoded; check value wrong or data ended early
    ok,          // decoded, check value right
    skipped,     // not decoded; the input is still in step
    unreadable,  // not decoded, its encryption information unreadable; out of step
};

// The result of data decoded whole (its check value right) or not.
constexpr ExtractResult decodedResult(bool intact)
{
    return intact ? ExtractResult::ok : ExtractResult::damaged;
}

// The member operations of the open archive: members are written to out and
// read from in (the archive), a file being added comes through a stream of
// its own. The options say how, the archive state records what was done and
// holds the file being extracted, which a failure deletes.
class Archiver {
public:
    // What the archiver works with besides the options and the archive
    // state: the directory tree and its reader-writer, the host paths and
    // attribute records of members, the compressor, the archive's streams
    // and check register, and the console.
    struct Parts {
        ArcDir &tree;
        DirIO &dirIO;
        Paths &paths;
        EaRecords &ea;
        KindRecords &kinds;
        Destination &destination;
        Compressor &compressor;
        InStream &in;
        OutStream &out;
        Crc16 &crc;
        Console &console;
    };

    Archiver(const Options &options, ArchiveState &archive, const Parts &parts);
    ~Archiver();
    Archiver(const Archiver &) = delete;
    Archiver &operator=(const Archiver &) = delete;

    // How extractData decodes a member.
    struct Decoding {
        // The progress line and the messages; the file that retrieveData
        // prepared for X is created.
        bool show;
        // The data itself goes to the screen (P): no progress dots or marks.
        bool toScreen;
        // The XLATE_ kinds of translation asked for (0: none); with
        // XLATE_SMART they are chosen by the system that made a text member.
        uint16_t translation;
        // The member's stored bytes go to the digest its signature is
        // checked against as they are read.
        bool digest = false;
    };

    // Writes the file read by file into the output stream, packed or
    // stored, with its attribute records behind it, and records the member:
    // a new one in directory dirIndex, or, with overWriteEntry set, in place
    // of the values of fileHdrCurrPtr. path is the file on disk, info its
    // find record; firstPath, when not empty, the name in the archive of
    // the first path of the file, of which this is a later name.
    void addData(const char *path, const FILEINFO *info, int dirIndex, InStream &file, const std::string &firstPath);
    // The same at a member's turn for a member of the pack pool, read by
    // file: its code bytes are those a worker packed, or it is packed or
    // stored here; it is recorded with the name entered for it, or in place
    // of the values of the member it replaces.
    void addPacked(const PackJob &job, InStream &file);
    // The "Adding" line of a file, with its dots; the pack pool draws it
    // early for a member it waits for, and addPacked then leaves it.
    void showAddingLine(const FILEINFO *info);

    // Copies length bytes from the input file (read directly, past the input
    // buffer) into the output stream; the last part of a block stays
    // buffered. The input ending early is a file error.
    void moveData(int64_t length);

    // Extracts, tests or shows one member according to the pass's command,
    // with the input stream at the member's data. Returns with the input
    // behind the member or its pending skip holding what is left to pass
    // over. A member decoded whole with its check value right is, for X,
    // written to disk, and with FLAG_MOVE marked Selection::extracted.
    //
    // Between startPending and finishPending, with more than one worker, X
    // and T hand a member whose decoding asks and prints nothing (not
    // encrypted, signed or translated, a file not there yet) to the workers
    // and return at once; its line, messages and attributes follow at its
    // turn, when the next member is not handed over or at finishPending,
    // exactly as they would have come one by one.
    void retrieveData(FILEHDR *member);

    // A member pass begins whose members may go to the workers.
    void startPending();
    // The members still with the workers are finished in archive order;
    // members are again taken one by one.
    void finishPending();
    // After a fatal condition: the workers stop, and the files of members
    // still with them are closed and deleted, as if never made.
    void abandonPending();

    // In a unit-compressed archive every member up to the last one wanted
    // must be decoded to keep the single stream in step: decodes the member
    // as a test, asking nothing.
    void decodeInStep(FILEHDR *member);

    // Decodes one member's data of length bytes (uncompressedLength once
    // decoded) into the output stream: info is its hdrFlags word, extra its
    // extra-info byte or 0.
    ExtractResult extractData(uint16_t info, uint8_t extra, int64_t length, int64_t uncompressedLength,
                    const Decoding &decoding);

private:
    // Adding
    uint32_t writeSignatureRecord();
    void discardPacked(int64_t packed, const FILEINFO *info, InStream &file);
    const PackedData *packAside(const FILEINFO *info, InStream &file, const PackedData *ready, int64_t &length);
    int64_t writeFileData(const FILEINFO *info, InStream &file, const PackedData *ready, uint16_t &method,
                          int &isText);
    void checkRoomForMember() const;
    void addMember(const char *path, const FILEINFO *info, int dirIndex, InStream &file, const PackedData *ready,
                   const std::string &firstPath, bool lineShown);
    uint32_t writeTimeRecord(uint16_t tagID, int32_t time);
    uint32_t writeModeRecord(uint16_t mode);
    uint32_t writeMemberCheck();
    void writeRecoveryRecord(int32_t recordLength, const char *name);
    uint8_t getKeptExtraByte() const;
    void recordMember(const FILEHEADER &header, uint16_t fileType, uint8_t extraByte);

    // Extracting
    void retrieve(FILEHDR *member, char command, bool ask);
    void retrieveHere(FILEHDR *member, char command, bool ask);
    void finishRetrieved(FILEHDR *member, char command, ExtractResult result, bool truncated);
    bool takesMemberCheck(const FILEHDR *member, char command);
    ExtractResult checkMemberData(const FILEHDR *member, ExtractResult result);
    bool poolable(const FILEHDR *member, char command, bool ask) const;
    bool handOver(FILEHDR *member, char command, bool ask);
    void takeTurn(const PendingMember &pending, const UnpackOutcome &outcome);
    void takeInPlace(const PendingMember &pending);
    void finishInFlight();
    UnpackTurns &turns();
    void refuseOutput(Way way);
    bool makeNumberedName();
    void askNewName();
    bool chooseOutputName(bool ask);
    bool prepareOutput(const FILEHDR *member, char command, bool ask);
    uint16_t requestedTranslation() const;
    void setUpTranslation(uint16_t info, uint16_t requested);
    ExtractResult skipData(int64_t length, bool show);
    void showExtractingLine(int64_t uncompressedLength, bool dots);
    ExtractResult decode(uint16_t info, int64_t length, int64_t uncompressedLength, bool quiet);
    bool unpackMember(uint16_t info, int64_t length, int64_t uncompressedLength, bool quiet);
    void closeOutput();
    ExtractResult decodeMember(uint16_t info, uint8_t extra, int64_t length, int64_t uncompressedLength,
                     const Decoding &decoding);
    void positionInput(uint64_t position);
    // The member's name in its directory, and the name it was written
    // under: beside the file it replaces, or its own.
    const char *outName() const;
    const char *writtenName() const;
    void putInPlace();
    void dropContent(bool keepAtName);
    const FILEHDR *memberNamed(const std::string &name) const;
    bool linkToFirst(const FILEHDR *member, const EntryDetails &details);
    void makeSpecial(const FILEHDR *member, const EntryDetails &details);
    void finishFile(const FILEHDR *member, const EntryDetails &details, bool truncated);
    void placeMember(const FILEHDR *member, ExtractResult result, uint32_t auxDataLen, bool truncated);
    uint32_t checkMemberSignature(const FILEHDR *member, bool digested);
    void skipMember(const FILEHDR *member);

    const Options &options_;
    ArchiveState &archive_;
    ArcDir &tree_;
    DirIO &dirIO_;
    Paths &paths_;
    EaRecords &ea_;
    KindRecords &kinds_;
    Destination &destination_;
    Compressor &compressor_;
    InStream &in_;
    OutStream &out_;
    Crc16 &crc_;
    Console &console_;

    // The member being extracted: its path as shown (fileName) and on disk
    // (filePath); when the file on disk gets another name than the member's,
    // fileNameChanged is set and oldFileName holds the member's own name.
    // createOnWrite asks extractData to create filePath.
    // Path buffers are written before they are read: left uninitialised,
    // the pages a run never uses cost no memory.
    char fileName_[PATH_BUFSIZE];
    char filePath_[PATH_BUFSIZE];
    char oldFileName_[PATH_BUFSIZE];
    bool fileNameChanged_ = false;
    bool createOnWrite_ = false;
    // The handle of the directory the member being extracted goes to: the
    // destination's, or a member's own at its turn.
    int outDir_ = -1;
    // The directory handle of a member of the workers at its turn.
    int turnDir_ = -1;
    void releaseTurnDir();
    // The members extracted whole in this pass, by the file system and
    // inode of their file: later names of a hard-linked file are linked to
    // them. The way to such a file is reached apart from the destination's.
    std::unordered_map<const FILEHDR *, std::pair<uint64_t, uint64_t>> extracted_;
    Destination linkSource_;
    // A name made fit to show.
    char shown_[PATH_BUFSIZE];
    // The CRC-32 of a packed member's original bytes: taken as it is packed
    // for -E, and as it is decoded where a member check may follow it.
    Crc32 memberCheck_;
    bool checking_ = false;
    // Reads the first records of a member's attribute data ahead of it.
    Crc16 peekCrc_;
    InStream peek_;
    // Where a member of an archive written to a stream is packed before
    // any of its bytes go out (made at the first): nothing written can be
    // taken back.
    class Aside;
    std::unique_ptr<Aside> aside_;

    // The workers of X and T, with the members handed over (made at the
    // first member handed over; none with one worker).
    int workers_ = 0;
    bool pooling_ = false;
    std::unique_ptr<UnpackTurns> turns_;
};

}  // namespace quirn
