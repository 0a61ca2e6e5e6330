#include "service/BoardNetworkFold.h"

void FoldBoardNetwork(const NetworkInfo& board, const std::vector<std::string>& boardMacs,
                      std::list<NetworkInfo>& wired) {
    if (boardMacs.empty()) {
        return;
    }
    const size_t present = wired.size();
    auto record = wired.begin();
    for (size_t i = 0; i < present; ++i, ++record) {
        if (!record->connected) {
            continue;
        }
        for (const std::string& mac : boardMacs) {
            // Exact text: the board's MACs are lower-cased, as the adapters' are.
            if (record->mac != mac) {
                continue;
            }
            record->connected = false;
            if (board.connected) {
                NetworkInfo standIn = board;
                standIn.mac = record->mac;
                standIn.localIp = record->ip;
                wired.push_back(standIn);
                break;
            }
        }
    }
}
