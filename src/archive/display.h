// The formatted text viewer: shows a text comment on the console, filling
// its words into lines between a left and a right margin, with two-letter
// commands on lines that begin with "." to break lines and pages, centre,
// justify, indent and set the margins, and a pause after each screenful.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "io/sink.h"

namespace quirn {

// One viewer serves every text comment of a run: the bytes of a comment
// arrive through write() in pieces of any size, and endText() ends it. The
// margins, indents, justification, centring and page count start afresh for
// each text; the direction of the next justification pass carries over.
//
// Only printable characters (0x20 to 0x7E), blanks and line ends reach the
// console; every other byte of a text is dropped.
class TextViewer final : public TextSink {
public:
    // console takes the formatted lines. A screen narrower than 1 column or
    // lower than 2 lines is taken as that size. waitForKey is called after
    // each screenful (screenHeight - 1 lines) has been written to the
    // console, which it must make visible before it waits; when it is empty
    // the text runs on without pauses.
    TextViewer(ByteSink &console, int screenWidth, int screenHeight,
               std::function<void()> waitForKey);
    TextViewer(const TextViewer &) = delete;
    TextViewer &operator=(const TextViewer &) = delete;

    // The next bytes of the current text.
    void write(const uint8_t *data, int count) override;

    // Ends the current text: its last word and its last line are printed
    // (the line justified when justification is on), and the next text
    // starts with the initial settings.
    void endText() override;

private:
    void startText();
    void putChar(uint8_t ch);
    void endWord(bool atLineEnd);
    void processCommand(std::string_view text);
    void putWord(std::string_view word);
    void endLine();
    void doBreak();
    void printLine();
    int justify(int length);
    void printText(int pad, int length);
    void countLine();
    int startColumn() const;

    ByteSink &console_;
    const int screenWidth_;
    const int screenHeight_;
    const std::function<void()> waitForKey_;

    // The line being built, the word (or command line) being collected, and
    // the bytes of one printed line.
    std::vector<char> outBuffer_;
    std::vector<char> lineBuffer_;
    std::vector<uint8_t> printBuffer_;
    int outPos_ = 0;
    int lineBufCount_ = 0;

    int leftMargin_ = 0;
    int rightMargin_ = 0;
    int tempIndent_ = 0;
    int lineNo_ = 0;
    bool doJustify_ = false;
    bool doCenter_ = false;
    bool breakFollows_ = false;
    bool wasNewline_ = true;
    bool forwards_ = true;
};

}  // namespace quirn
