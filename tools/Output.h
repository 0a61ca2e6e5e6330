// What the orvane program prints: text from the system made safe for a terminal and for JSON,
// and the one JSON writer every --json goes through.
#ifndef ORVANE_TOOLS_OUTPUT_H
#define ORVANE_TOOLS_OUTPUT_H

#include <json/json.h>

#include <cstdio>
#include <string>

namespace orvane_tool {

// text with every byte that is not part of a well-formed UTF-8 sequence replaced by U+FFFD.
std::string ValidUtf8(const std::string& text);
// text as one printable table cell: well-formed printable UTF-8 stays, a backslash becomes
// "\\", control characters and ill-formed bytes become "\xNN" (so nothing moves the cursor or
// breaks the terminal, and different names never look the same).
std::string PrintableCell(const std::string& text);
// The columns a printable cell takes: one per character.
size_t CellWidth(const std::string& cell);

// A JSON string of system text: always valid UTF-8.
Json::Value JsonText(const std::string& text);
// value on one line, then a newline, flushed: one JSON document per line.
void PrintJsonLine(FILE* out, const Json::Value& value);

}  // namespace orvane_tool

#endif  // ORVANE_TOOLS_OUTPUT_H
