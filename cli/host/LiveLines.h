// LiveLines: a block of lines on a terminal that each refresh redraws in
// place, laid out to fit the terminal's width.
//
// Threads: the host's thread only.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tavrel::cli {

// Lays out head and items on lines of at most width characters: items two
// spaces apart, as many to a line as fit; lines after the first are indented
// by the head's width. An item too long for a line of its own is cut.
std::vector<std::string> fit_to_width(const std::string& head, const std::vector<std::string>& items, size_t width);

class LiveLines {
public:
    // cursor_moves: the terminal takes VT100 cursor movements; without them
    // everything stays on one line, cut at the width.
    LiveLines(std::FILE* stream, size_t width, bool cursor_moves);
    // Replaces what the last call drew. Returns false when the stream failed.
    bool draw(const std::string& head, const std::vector<std::string>& items);
    // Leaves the cursor below the block.
    void finish();

private:
    std::FILE* out;
    size_t width;
    bool moves;
    size_t drawn = 0;  // lines drawn by the last call
};

}  // namespace tavrel::cli
