// The host's console: the screen's size, whether someone is at a terminal,
// keys and lines typed.
#pragma once

namespace quirn {

// Console size in characters: 80 by 25, or in the 16-bit program the
// terminal's size.
struct ScreenSize {
    int width = 80;
    int height = 25;
};

ScreenSize getScreenSize();
// Standard input and standard output are both a terminal: someone is there
// to press a key at a pause.
bool isConsole();
// Standard output is a terminal, where progress marks can be drawn.
bool isTerminalOutput();
int hgetch();
// Reads one typed line of at most size - 1 characters (the rest of a longer
// line is dropped), without its line end; ends the run like the interrupt
// key at the end of input.
void hgetline(char *buffer, int size);

}  // namespace quirn
