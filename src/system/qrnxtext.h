// The program's texts: title, help, and the message tables every module
// prints from. Entries are cited by their names (err08, warn01, mesg46).
#pragma once

#include <span>

namespace quirn {

// One entry of the error table: the exit level and the message format.
struct ErrorInfo {
    int exitLevel;
    const char *message;
};

// Error table. The 16-bit deliverable leaves out the entries that no code
// raises (err25, err40); their exit levels stay reserved. err00 is a fault
// of the program itself.
extern const ErrorInfo err00;
extern const ErrorInfo err01;
extern const ErrorInfo err02;
extern const ErrorInfo err03;
extern const ErrorInfo err04;
extern const ErrorInfo err05;
extern const ErrorInfo err06;
extern const ErrorInfo err07;
extern const ErrorInfo err08;
extern const ErrorInfo err09;
extern const ErrorInfo err10;
extern const ErrorInfo err11;
extern const ErrorInfo err12;
extern const ErrorInfo err13;
extern const ErrorInfo err14;
extern const ErrorInfo err15;
extern const ErrorInfo err16;
extern const ErrorInfo err17;
extern const ErrorInfo err18;
extern const ErrorInfo err19;
extern const ErrorInfo err20;
extern const ErrorInfo err21;
extern const ErrorInfo err22;
extern const ErrorInfo err23;
extern const ErrorInfo err24;
#ifndef QUIRN16
extern const ErrorInfo err25;
#endif
extern const ErrorInfo err26;
extern const ErrorInfo err27;
extern const ErrorInfo err28;
extern const ErrorInfo err29;
extern const ErrorInfo err30;
extern const ErrorInfo err31;
extern const ErrorInfo err32;
extern const ErrorInfo err33;
extern const ErrorInfo err34;
extern const ErrorInfo err35;
extern const ErrorInfo err36;
extern const ErrorInfo err37;
extern const ErrorInfo err38;
extern const ErrorInfo err39;
#ifndef QUIRN16
extern const ErrorInfo err40;
#endif
extern const ErrorInfo err41;
extern const ErrorInfo err42;
extern const ErrorInfo err43;
extern const ErrorInfo err44;
extern const ErrorInfo err45;
extern const ErrorInfo err46;
extern const ErrorInfo err47;
extern const ErrorInfo err48;
extern const ErrorInfo err49;
extern const ErrorInfo err50;
// The format's limits: 65,535 file headers, 65,535 directories, 4 GiB of
// archive, 32,767 as the number of the last part.
extern const ErrorInfo err51;
extern const ErrorInfo err52;
extern const ErrorInfo err53;
extern const ErrorInfo err54;
extern const ErrorInfo err55;
extern const ErrorInfo err56StandardOutputUnwritable;

// Warning and message tables.
extern const char warn00[];
extern const char warn01[];
extern const char warn02[];
extern const char warn03[];
extern const char warn04[];
extern const char warn05[];
extern const char warn06[];
extern const char warn07[];
extern const char warn08[];
extern const char warn09[];
extern const char warn10[];
extern const char warn11[];
extern const char warn12[];
extern const char warn13[];
extern const char warn14[];
extern const char warn15[];
extern const char mesg00[];
extern const char mesg01[];
extern const char mesg02[];
extern const char mesg03[];
extern const char mesg04[];
extern const char mesg05[];
extern const char mesg06[];
extern const char mesg07[];
extern const char mesg08[];
extern const char mesg09[];
extern const char mesg10[];
extern const char mesg11[];
extern const char mesg12[];
extern const char mesg13[];
extern const char mesg14[];
extern const char mesg15[];
extern const char mesg16[];
extern const char mesg17[];
extern const char mesg18[];
extern const char mesg19[];
extern const char mesg20[];
extern const char mesg21[];
extern const char mesg22[];
extern const char mesg23[];
extern const char mesg24[];
extern const char mesg25[];
extern const char mesg26[];
extern const char mesg27[];
extern const char mesg28[];
extern const char mesg29[];
extern const char mesg30[];
extern const char mesg31[];
extern const char mesg32[];
extern const char mesg33[];
extern const char mesg34[];
extern const char mesg35[];
extern const char mesg36[];
extern const char mesg37[];
extern const char mesg38[];
extern const char mesg39[];
extern const char mesg40[];
extern const char mesg41[];
extern const char mesg42[];
extern const char mesg43[];
extern const char mesg44[];
extern const char mesg45[];
extern const char mesg46[];
extern const char mesg47[];
extern const char mesg48[];
extern const char mesg49[];
extern const char mesg50[];
extern const char mesg51[];
extern const char mesg52[];
extern const char mesg53[];
extern const char mesg54[];
extern const char mesg55[];
extern const char mesg56[];
extern const char mesg57[];
extern const char mesg58[];
extern const char mesg59[];
// The journal of an addition that was cut short was applied.
extern const char journalRestored[];
// An interrupt came once the change of the archive was on the disk.
extern const char changeKept[];
extern const char mesg60[];
extern const char mesg61[];
extern const char mesg62[];
extern const char mesg63[];
extern const char mesg64[];
extern const char mesg65[];
extern const char mesg66[];
extern const char mesg67[];
extern const char mesg68[];
extern const char mesg69[];
extern const char mesg70[];
extern const char mesg71[];

// The three title lines every run shows first, and the lines of the help
// text.
std::span<const char *const> titleLines();
std::span<const char *const> helpLines();

}  // namespace quirn
