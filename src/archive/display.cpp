#include "archive/display.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace quirn {

namespace {

constexpr uint8_t CTRL_Z = 0x1A;

// Digits beyond this are held here: any larger value ends at a limit anyway.
constexpr int64_t MAX_PARAMETER = 1000000000;

bool isLineEnd(uint8_t ch)
{
    return ch == '\r' || ch == '\n' || ch == CTRL_Z;
}

bool isPrintable(uint8_t ch)
{
    return ch >= 0x20 && ch <= 0x7E;
}

// A command's parameter: optional blanks, an optional sign and decimal
// digits. Without a sign the digits replace current, with one they are
// added to or subtracted from it; no digits or a value of zero give
// fallback. The result is raised to low, then lowered to high.
int commandParameter(std::string_view text, int current, int fallback, int low, int high)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        i++;
    bool relative = false;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        relative = true;
        negative = text[i] == '-';
        i++;
    }
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++)
        value = std::min(value * 10 + (text[i] - '0'), MAX_PARAMETER);
    if (negative)
        value = -value;
    int64_t target = fallback;
    if (value != 0)
        target = relative ? current + value : value;
    target = std::max(target, int64_t{low});
    target = std::min(target, int64_t{high});
    return static_cast<int>(target);
}

}  // namespace

// The limits keep 0 <= leftMargin <= rightMargin <= screenWidth and
// tempIndent <= screenWidth, so a line starts at most 2 * screenWidth
// columns in, a word holds at most screenWidth + 1 characters, and the line
// being built never goes past 3 * screenWidth + 2. A printed line is at most
// half a line of centring blanks, screenWidth + 1 characters and a line end.
TextViewer::TextViewer(ByteSink &console, int screenWidth, int screenHeight,
                       std::function<void()> waitForKey)
    : console_(console),
      screenWidth_(std::max(screenWidth, 1)),
      screenHeight_(std::max(screenHeight, 2)),
      waitForKey_(std::move(waitForKey)),
      outBuffer_(3 * (screenWidth_ + 1)),
      lineBuffer_(screenWidth_ + 1),
      printBuffer_(2 * screenWidth_ + 3)
{
    startText();
}

void TextViewer::startText()
{
    doJustify_ = false;
    doCenter_ = false;
    leftMargin_ = 0;
    rightMargin_ = screenWidth_;
    lineNo_ = 0;
    outPos_ = 0;
    tempIndent_ = 0;
    lineBufCount_ = 0;
    wasNewline_ = true;
    breakFollows_ = false;
}

void TextViewer::write(const uint8_t *data, int count)
{
    for (int i = 0; i < count; i++)
        putChar(data[i]);
}

void TextViewer::endText()
{
    endWord(true);
    endLine();
    startText();
}

// Words are separated by blanks and line ends; inside a command line (an
// input line that begins with ".") blanks belong to the text. A word too
// long for the room between the margins is cut where it fills it.
void TextViewer::putChar(uint8_t ch)
{
    if (isLineEnd(ch)) {
        endWord(true);
        return;
    }
    bool commandLine = wasNewline_ && lineBufCount_ > 0 && lineBuffer_[0] == '.';
    if (!commandLine && (ch == ' ' || ch == '\t')) {
        endWord(false);
        return;
    }
    if (isPrintable(ch))
        lineBuffer_[lineBufCount_++] = static_cast<char>(ch);
    if (startColumn() + lineBufCount_ > rightMargin_)
        endWord(false);
}

void TextViewer::endWord(bool atLineEnd)
{
    std::string_view word(lineBuffer_.data(), lineBufCount_);
    lineBufCount_ = 0;
    if (wasNewline_ && !word.empty() && word[0] == '.')
        processCommand(word.substr(1));
    else if (!word.empty())
        putWord(word);
    wasNewline_ = atLineEnd;
}

// The distance of the right margin from the screen's edge never goes below
// 0: with the left margin at the edge there is no distance that leaves a
// column between the margins.
void TextViewer::processCommand(std::string_view text)
{
    std::string_view name = text.substr(0, 2);
    std::string_view parameter = text.substr(std::min<size_t>(2, text.size()));
    if (name == "br") {
        doBreak();
    } else if (name == "bp") {
        do
            doBreak();
        while (lineNo_ != 0);
        doBreak();
    } else if (name == "ce") {
        doBreak();
        doCenter_ = true;
    } else if (name == "fi" || name == "nf") {
        doJustify_ = name == "fi";
        breakFollows_ = true;
    } else if (name == "ti") {
        tempIndent_ = commandParameter(parameter, tempIndent_, -leftMargin_, -leftMargin_,
                                       rightMargin_);
        breakFollows_ = true;
    } else if (name == "nn") {
        leftMargin_ = commandParameter(parameter, leftMargin_, 0, 0, rightMargin_);
        breakFollows_ = true;
    } else if (name == "rm") {
        int distance = commandParameter(parameter, screenWidth_ - rightMargin_, 0, 0,
                                        std::max(screenWidth_ - leftMargin_ - 1, 0));
        rightMargin_ = screenWidth_ - distance;
        breakFollows_ = true;
    }
}

void TextViewer::putWord(std::string_view word)
{
    if (breakFollows_) {
        breakFollows_ = false;
        doBreak();
    }
    if (outPos_ + static_cast<int>(word.size()) >= rightMargin_)
        printLine();
    std::memcpy(outBuffer_.data() + outPos_, word.data(), word.size());
    outPos_ += static_cast<int>(word.size());
    if (outPos_ < rightMargin_)
        outBuffer_[outPos_++] = ' ';
}

// What a word as long as the whole line does: a break that is due, then the
// current line printed.
void TextViewer::endLine()
{
    if (breakFollows_) {
        breakFollows_ = false;
        doBreak();
    }
    printLine();
}

// The current line printed without justification (an empty line when
// nothing is on it); a temporary indent applies to the line that follows.
void TextViewer::doBreak()
{
    bool justifying = std::exchange(doJustify_, false);
    endLine();
    doJustify_ = justifying;
    outPos_ = startColumn();
    tempIndent_ = 0;
}

void TextViewer::printLine()
{
    int length = outPos_;
    if (length > 0 && outBuffer_[length - 1] == ' ')
        length--;
    int pad = 0;
    if (doCenter_) {
        int leading = 0;
        while (leading < length && outBuffer_[leading] == ' ')
            leading++;
        pad = std::max((rightMargin_ - leftMargin_ - (length - leading)) / 2, 0);
        doCenter_ = false;
    } else if (doJustify_ && length < rightMargin_) {
        length = justify(length);
    }
    printText(pad, length);
    outPos_ = startColumn();
    std::fill_n(outBuffer_.data(), outPos_, ' ');
    countLine();
}

// Widens the gaps of the line, length characters without its trailing
// blank, until its last character stands in the right margin's column:
// passes over the line add a blank at every blank they meet, forwards from
// the column after the left margin or backwards from the line's last
// character before the widening, in turns that go on from line to line and
// from text to text. The blanks of an indent count as gaps. A line without
// gaps stays as it is.
int TextViewer::justify(int length)
{
    char *line = outBuffer_.data();
    int need = rightMargin_ - length;
    const int backwardStart = length - 1;
    auto widen = [&](int column) {
        std::memmove(line + column + 1, line + column, length - column);
        length++;
        need--;
    };
    while (need > 0) {
        bool widened = false;
        if (forwards_) {
            for (int i = leftMargin_ + 1; i < length && need > 0; i++) {
                if (line[i] == ' ') {
                    widen(i);
                    widened = true;
                    i++;
                }
            }
        } else {
            for (int i = std::min(backwardStart, length - 1); i > leftMargin_ && need > 0; i--) {
                if (line[i] == ' ') {
                    widen(i);
                    widened = true;
                }
            }
        }
        forwards_ = !forwards_;
        if (!widened)
            break;
    }
    return length;
}

// A line of screenWidth + 1 characters gets no line end: the console has
// already wrapped it onto the next line.
void TextViewer::printText(int pad, int length)
{
    length = std::min(length, screenWidth_ + 1);
    uint8_t *out = printBuffer_.data();
    std::fill_n(out, pad, ' ');
    std::memcpy(out + pad, outBuffer_.data(), length);
    int count = pad + length;
    if (length != screenWidth_ + 1)
        out[count++] = '\n';
    console_.write(out, count);
}

void TextViewer::countLine()
{
    if (++lineNo_ < screenHeight_ - 1)
        return;
    if (waitForKey_)
        waitForKey_();
    lineNo_ = 0;
}

// The column a new line starts in. A temporary indent set before the left
// margin moved in never takes it before column 0.
int TextViewer::startColumn() const
{
    return std::max(leftMargin_ + tempIndent_, 0);
}

}  // namespace quirn
