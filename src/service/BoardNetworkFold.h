// The board's own network in the adapter list: the board stands in for the PC adapters it is
// plugged into.
#ifndef ORVANE_SERVICE_BOARDNETWORKFOLD_H
#define ORVANE_SERVICE_BOARDNETWORKFOLD_H

#include <list>
#include <string>
#include <vector>

#include "OrvaneSDK.h"

// Marks every connected wired record whose MAC the board lists as not connected and, when the
// board itself is connected, appends a copy of board for it (with the record's MAC, and its IP
// as localIp). Records appended here are not walked again.
void FoldBoardNetwork(const NetworkInfo& board, const std::vector<std::string>& boardMacs,
                      std::list<NetworkInfo>& wired);

#endif  // ORVANE_SERVICE_BOARDNETWORKFOLD_H
