// The adapter list as the orvane program prints it; shared by `networks` and `watch`.
#ifndef ORVANE_TOOLS_NETWORKSCOMMAND_H
#define ORVANE_TOOLS_NETWORKSCOMMAND_H

#include <json/json.h>

#include <cstdio>
#include <vector>

#include "Sdk.h"

namespace orvane_tool {

// "wired", "wireless", "board" or "none": the record's type as the table and the JSON name it.
const char* TypeName(int32_t type);
// A table with a title row, one row per record in list order.
void PrintNetworkTable(FILE* out, const Networks& networks);
// A JSON array of objects with the records' fields.
Json::Value NetworksJson(const Networks& networks);

}  // namespace orvane_tool

#endif  // ORVANE_TOOLS_NETWORKSCOMMAND_H
