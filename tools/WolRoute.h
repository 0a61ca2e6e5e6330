// Why a Wake-on-LAN request was not taken: the state of the route the SDK would take it by.
//
// The public interface does not tell this yet; until it does, these facts are read off the
// SDK's own log lines, here and nowhere else in the program. The lines still reach standard
// error with -v.
#ifndef ORVANE_TOOLS_WOLROUTE_H
#define ORVANE_TOOLS_WOLROUTE_H

#include <chrono>
#include <string>

namespace orvane_tool {

struct WolRoute {
    enum class Board { kUnknown, kReady, kFailed };
    enum class Broker { kConnecting, kConnected, kRefused };
    // The board MCU's link, once its start-up has ended.
    Board board = Board::kUnknown;
    // The SDK said it answered from a v machine's own adapters.
    bool vMachine = false;
    // The broker session of --mqtt, and the reason it gave for a refusal ("" if none).
    Broker broker = Broker::kConnecting;
    std::string reason;
};

// Installs the SDK's log callback that follows the route (and shows the lines with -v).
void FollowWolRoute();
// Removes it: the SDK's threads may log on after the program's statics are gone.
void StopFollowingWolRoute();
// What is known now.
WolRoute WolRouteNow();
// Waits up to pause for the next change of what is known.
void AwaitWolRouteChange(std::chrono::milliseconds pause);
// Counts the requests sent to the board route so far: compared before and after a refused
// request, it tells whether the SDK took the board route at all.
unsigned BoardRouteRequests();

}  // namespace orvane_tool

#endif  // ORVANE_TOOLS_WOLROUTE_H
