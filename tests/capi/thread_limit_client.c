/* A C client in a process that can make no thread (run under a process limit as an unprivileged
 * user): every call of the C interface must answer with a status and a log line, never end the
 * process. It prints one line per call, "name status", for the test that runs it. */
#include <stdio.h>
#include <string.h>

#include "orvane.h"

static void ORVANE_CALL OnLog(void* user, const char* file, int32_t line, const char* function,
                              int32_t level, const char* message) {
    (void)user;
    (void)file;
    (void)line;
    (void)function;
    printf("log %d %s\n", (int)level, message);
    fflush(stdout);
}

static void Report(const char* name, orvane_status status) {
    printf("%s %d\n", name, (int)status);
    fflush(stdout);
}

int main(void) {
    orvane_wol_session* session = NULL;
    orvane_sdk* sdk = NULL;
    orvane_network_list* list = NULL;
    orvane_wol_route route;
    orvane_status status;
    int32_t state = -1;

    orvane_set_log_callback(&OnLog, NULL);
    status = orvane_wol_session_open("127.0.0.1:1", "THREADLESS", "1.0", &session);
    Report("orvane_wol_session_open", status);
    if (status == ORVANE_OK) {
        Report("orvane_wol_session_set_state", orvane_wol_session_set_state(session, 1, 100));
        Report("orvane_wol_session_get_state", orvane_wol_session_get_state(session, 100, &state));
        memset(&route, 0, sizeof(route));
        route.size = sizeof(route);
        Report("orvane_wol_session_get_route", orvane_wol_session_get_route(session, &route));
        orvane_wol_session_close(session);
    }
    Report("orvane_wol_session_close", ORVANE_OK);

    status = orvane_sdk_create(0, NULL, NULL, &sdk);
    Report("orvane_sdk_create", status);
    if (status == ORVANE_OK) {
        Report("orvane_sdk_set_mqtt_param",
               orvane_sdk_set_mqtt_param(sdk, "THREADLESS", "1.0", "127.0.0.1:1"));
        Report("orvane_sdk_set_wol_state", orvane_sdk_set_wol_state(sdk, 1));
        orvane_sdk_destroy(sdk);
    }
    Report("orvane_sdk_destroy", ORVANE_OK);

    status = orvane_read_networks(&list);
    Report("orvane_read_networks", status);
    orvane_network_list_free(list);
    orvane_set_log_callback(NULL, NULL);
    Report("end", ORVANE_OK);
    return 0;
}
