// The adapter list as the orvane program prints it; shared by `networks` and `watch`.
#ifndef ORVANE_TOOLS_NETWORKSCOMMAND_H
#define ORVANE_TOOLS_NETWORKSCOMMAND_H

#include <json/json.h>

#include <cstdio>
#include <list>

#include "OrvaneSDK.h"

namespace orvane_tool {

// A table with a title row, one row per record in list order.
void PrintNetworkTable(FILE* out, const std::list<NetworkInfo>& networks);
// A JSON array of objects with the records' fields.
Json::Value NetworksJson(const std::list<NetworkInfo>& networks);

}  // namespace orvane_tool

#endif  // ORVANE_TOOLS_NETWORKSCOMMAND_H
