/*
 * Shows a head and its items as a block of lines that redraws itself in place on a terminal.
 * fit_to_width wraps the items into lines of the usable width; LiveLines::draw overwrites the
 * previous block, moving the cursor up when cursor moves are allowed and otherwise rewriting one
 * padded line after a carriage return. finish leaves the block behind, so that later output starts
 * below it.
 */
#include "host/LiveLines.h"

namespace tavrel::cli {

std::vector<std::string> fit_to_width(const std::string& head, const std::vector<std::string>& items, size_t width)
{
    // Continuation lines are indented by the head's width only when the head takes less than half
    // the width.
    const std::string indent(head.size() < width / 2 ? head.size() : 0, ' ');
    std::vector<std::string> lines{head.substr(0, width)};
    for (const std::string& item : items) {
        std::string& line = lines.back();
        // Items are never split across lines; an item longer than the width is cut at the width.
        if (line.size() + 2 + item.size() <= width)
            line += "  " + item;
        else
            lines.push_back((indent + "  " + item).substr(0, width));
    }
    return lines;
}

LiveLines::LiveLines(std::FILE* stream, size_t columns, bool cursor_moves)
    : out(stream), width(columns > 1 ? columns - 1 : 1), moves(cursor_moves)  // the last column would wrap
{
}

bool LiveLines::draw(const std::string& head, const std::vector<std::string>& items)
{
    std::vector<std::string> lines = fit_to_width(head, items, width);
    // Without cursor moves only the first line is kept, since the cursor cannot go back up to
    // redraw more.
    if (!moves)
        lines.resize(1);
    std::string text = "\r";
    // The ANSI sequence moves the cursor up drawn-1 lines to the block's first line; the carriage
    // return has already put it at column 0.
    if (moves && drawn > 1)
        text += "\x1b[" + std::to_string(drawn - 1) + "A";
    for (size_t i = 0; i < lines.size(); ++i) {
        // Without cursor moves, trailing spaces cover what is left of a longer previous line.
        text += lines[i] + (moves ? "\x1b[K" : std::string(width - lines[i].size(), ' '));
        if (i + 1 < lines.size())
            text += "\n";
    }
    // A block that shrank leaves lines below: clear them.
    if (moves && drawn > lines.size())
        text += "\x1b[J";
    drawn = lines.size();
    // Returns false when the write or the flush fails.
    return std::fputs(text.c_str(), out) >= 0 && std::fflush(out) == 0;
}

void LiveLines::finish()
{
    // A newline is written only when a block is on screen, so an empty finish adds no blank line.
    if (drawn > 0)
        std::fputs("\n", out);
    std::fflush(out);
    drawn = 0;
}

}  // namespace tavrel::cli
