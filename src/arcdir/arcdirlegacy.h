// Transitional: the directory tree and its reader and writer under their old
// free-function and global names, over one tree and one reader-writer built
// on the run's options, archive state, streams and console, until every
// caller holds the objects.
#pragma once

#include "arcdir/arcdir.h"
#include "arcdir/arcdirio.h"
#include "archive/prompt.h"
#include "front/cli.h"

namespace quirn {

inline ArcDir &theArcDir()
{
    static ArcDir tree(theOptions(), theStreams().in);
    return tree;
}

inline DirIO &theDirIO()
{
    Streams &streams = theStreams();
    static DirIO dirIO(theArcDir(), theOptions(), theArchive(), streams.in, streams.out, streams.dir, streams.crc,
                       theConsole());
    return dirIO;
}

inline DIRHDR **const dirHdrList = theArcDir().dirTable();
inline FILEHDR *&fileHdrStartPtr = theArcDir().fileHdrStartPtr;
inline FILEHDR *&fileHdrCurrPtr = theArcDir().fileHdrCurrPtr;
inline int &currEntry = theArcDir().currEntry;
inline FILEHDR *&oldHdrlistEnd = theArcDir().oldHdrlistEnd;
inline int &oldDirEnd = theArcDir().oldDirEnd;
inline ARCHIVEINFO &archiveInfo = theDirIO().archiveInfo;
inline int32_t &paddingSize = theDirIO().paddingSize;

// The packer and the member passes still take the archive's unit
// compression from the flags: until they read the archive state, a new
// archive is one compression unit as -U says, and an archive read is one as
// its trailer says.
inline void resetArcDir()
{
    theDirIO().reset();
    theArchive().unitCompressed = (theOptions().flags & FLAG_UNIT_COMPRESS) != 0;
}
inline void initArcDir() { resetArcDir(); }
inline void endArcDir() { theArcDir().release(); }
inline void readArcDir(int flag)
{
    theDirIO().readArcDir(flag);
    if (theArchive().unitCompressed)
        theOptions().flags |= FLAG_UNIT_COMPRESS;
    else
        theOptions().flags &= static_cast<uint16_t>(~FLAG_UNIT_COMPRESS);
}
inline void writeArcDir() { theDirIO().writeArcDir(); }
inline int writeFileHeader(const FILEHDR *fileHdr) { return theDirIO().writeFileHeader(fileHdr); }
inline void restoreArchiveDirectory() { theDirIO().restoreArchiveDirectory(); }
inline void closeDirDataFile() { theDirIO().closeDirDataFile(); }
inline int addDirData(uint16_t tagID, uint8_t storeType, uint32_t length, uint32_t uncompressedLength)
{
    return theDirIO().addDirData(tagID, storeType, length, uncompressedLength);
}
inline void movetoDirData() { theDirIO().movetoDirData(); }

inline void addFileHeader(const FILEHEADER &header, uint16_t fileType, uint8_t extraByte, uint16_t linkID)
{
    theArcDir().addFileHeader(header, fileType, extraByte, linkID);
}
inline void deleteFileHeader(FILEHDR *fileHdr) { theArcDir().deleteFileHeader(fileHdr); }
inline int addFileName(uint16_t dirIndex, uint16_t fileType, const char *name)
{
    return theArcDir().addFileName(dirIndex, fileType, name);
}
inline void deleteLastFileName() { theArcDir().deleteLastFileName(); }
inline void sortFiles(int dirIndex) { theArcDir().sortFiles(dirIndex); }
inline void addDirName(const char *name, uint32_t time) { theArcDir().addDirName(name, time); }
inline void setArchiveCwd(int index) { theArcDir().setArchiveCwd(index); }
inline void popDir() { theArcDir().popDir(); }
inline int getParent(int index) { return theArcDir().getParent(index); }
inline const char *getDirName(int index) { return theArcDir().getDirName(index); }
inline uint32_t getDirTime(int index) { return theArcDir().getDirTime(index); }
inline void setDirTime(int index, uint32_t time) { theArcDir().setDirTime(index, time); }
inline uint32_t getDirAuxDatalen(int index) { return theArcDir().getDirAuxDatalen(index); }
inline int getDirTaggedStatus(int index) { return theArcDir().getDirTaggedStatus(index); }
inline void setDirTaggedStatus(int index) { theArcDir().setDirTaggedStatus(index); }
inline int getFirstDir() { return theArcDir().getFirstDir(); }
inline int getNextDir() { return theArcDir().getNextDir(); }
inline int matchPath(const char *path, int length, int &index) { return theArcDir().matchPath(path, length, index); }
inline void selectDir(DIRHDR *dirHdr, int value) { theArcDir().selectDir(dirHdr, value); }
inline void selectDirNo(int index, int value) { theArcDir().selectDirNo(index, value); }
inline void selectDirNoContents(int index, int value) { theArcDir().selectDirNoContents(index, value); }
inline void getArcdirState(FILEHDR *&fileHdr, int &index) { theArcDir().getArcdirState(fileHdr, index); }

}  // namespace quirn
