// What the orvane program prints: every text from the system or the user shown by one rule, in
// tables, in JSON and in messages alike, and the one JSON writer every --json goes through.
#ifndef ORVANE_TOOLS_OUTPUT_H
#define ORVANE_TOOLS_OUTPUT_H

#include <json/json.h>

#include <cstdio>
#include <string>

namespace orvane_tool {

// text as the program shows it: well-formed printable UTF-8 stays, a backslash becomes "\\",
// control characters and ill-formed bytes become "\xNN". Nothing moves the cursor or breaks the
// terminal, different texts never look the same, and the original bytes can be read back.
std::string Shown(const std::string& text);
// Whether text is well-formed UTF-8 throughout.
bool IsUtf8(const std::string& text);
// The columns a shown text takes: one per character.
size_t ShownWidth(const std::string& shown);

// A JSON string of a text from the system or the user: Shown(text).
Json::Value JsonText(const std::string& text);
// value as one line of JSON, without the newline.
std::string JsonLine(const Json::Value& value);
// value on one line, then a newline, flushed: one JSON document per line. False when the
// output could not be written (a closed pipe).
bool PrintJsonLine(FILE* out, const Json::Value& value);
// The output is flushed and was written whole; otherwise says so on standard error, as
// "orvane COMMAND: cannot write the output: REASON". A closed pipe counts as written: whoever
// reads has all they wanted.
bool OutputWritten(const char* command);
// At the end of the program: the last of the output flushed and closed. A command that was done
// ends with kExitOutput when that fails.
int FinishOutput(int result);

}  // namespace orvane_tool

#endif  // ORVANE_TOOLS_OUTPUT_H
