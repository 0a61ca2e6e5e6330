/* A client of the C interface: lists the PC's adapters and, given a broker address and a
 * display's id, reads the display's Wake-on-LAN.  c_client [BROKER DEVICE-ID] */
#include <stdio.h>

#include "orvane.h"

int main(int argc, char** argv) {
    orvane_sdk* sdk = NULL;
    orvane_network_list* list = NULL;
    if (orvane_sdk_create(0, NULL, NULL, &sdk) != ORVANE_OK ||
        orvane_sdk_get_networks(sdk, &list) != ORVANE_OK) {
        return 1;
    }
    for (size_t i = 0; i < orvane_network_list_count(list); ++i) {
        orvane_network n = {.size = sizeof(orvane_network)};
        orvane_network_list_get(list, i, &n);
        printf("%s %s %s %s\n", n.adapter_name, n.mac, n.ip, n.connected ? "up" : "down");
    }
    orvane_network_list_free(list);
    orvane_sdk_destroy(sdk);

    if (argc == 3) {
        orvane_wol_session* session = NULL;
        int32_t state = 0;
        orvane_wol_session_open(argv[1], argv[2], "1.0", &session);
        if (orvane_wol_session_get_state(session, 5000, &state) != ORVANE_OK) {
            fprintf(stderr, "no answer from the display\n");
            orvane_wol_session_close(session);
            return 1;
        }
        printf("Wake-on-LAN is %s\n", state == 1 ? "on" : "off");
        orvane_wol_session_close(session);
    }
    return 0;
}
