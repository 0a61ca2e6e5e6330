/* A client of the C interface, as a user of any toolchain writes one. One source for three
 * builds: C99 with the C library (Linux, MinGW), and freestanding for the Microsoft ABI (no C
 * runtime at all: kernel32 only, entry point start).
 *
 * It checks the versions, the log callback, the IsValidIpAddr table and the network helpers,
 * prints the SDK object's adapters as "adapter|..." lines (the harness compares them with the
 * C++ interface's), and reads and switches the display's Wake-on-LAN through the broker
 * session (ORVANE_TEST_BROKER, ORVANE_TEST_DEVICE). Exit code 0 when every check held. */
#include "orvane.h"

#if defined(ORVANE_CLIENT_FREESTANDING)

/* Declared by hand, as this build includes no Windows header. The calling convention and parameter
   sizes must match kernel32's, or the calls fail to link or corrupt the stack. */
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) unsigned long __stdcall GetEnvironmentVariableA(const char* name, char* value,
                                                                      unsigned long size);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

/* What the compiler may call for struct copies and zeroing. */
void* memset(void* to, int value, size_t size) {
    unsigned char* p = (unsigned char*)to;
    while (size--) {
        *p++ = (unsigned char)value;
    }
    return to;
}
/* Copies upwards byte by byte, so the two ranges must not overlap. Like the standard function it
   returns the destination, which generated calls may rely on. */
void* memcpy(void* to, const void* from, size_t size) {
    unsigned char* p = (unsigned char*)to;
    const unsigned char* q = (const unsigned char*)from;
    while (size--) {
        *p++ = *q++;
    }
    return to;
}

/* Stands in for strlen; the text must not be null. */
static size_t Length(const char* text) {
    size_t n = 0;
    while (text[n]) {
        ++n;
    }
    return n;
}

/* The value -11 names the standard output. WriteFile needs somewhere to store the written count
   when no overlapped structure is passed, even though the count is not used here. */
static void Put(const char* text) {
    unsigned long written = 0;
    WriteFile(GetStdHandle((unsigned long)-11), text, (unsigned long)Length(text), &written, 0);
}

/* One buffer for each slot, so the broker's address and the device id can be held at the same
   time. */
static char g_env[2][256];

/* GetEnvironmentVariableA returns the length without the terminator when the value fits, and the
   size needed when it does not. With 256 bytes, a value of 255 characters is returned, while one
   of 256 gives 257 and so null. An unset or empty variable gives 0 and also null. */
static const char* Env(const char* name, int slot) {
    unsigned long n = GetEnvironmentVariableA(name, g_env[slot], sizeof(g_env[slot]));
    return n > 0 && n < sizeof(g_env[slot]) ? g_env[slot] : 0;
}

#else

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void Put(const char* text) {
    fputs(text, stdout);
    /* Flushed at every piece, so that what was printed is still there if a later check crashes. */
    fflush(stdout);
}

/* The slot matters only to the freestanding build, where the values need buffers of the client's
   own. */
static const char* Env(const char* name, int slot) {
    (void)slot;
    return getenv(name);
}

#endif

/* Changed only by the checks themselves, not by the log callback, so it needs no atomic access. */
static int g_failures = 0;
static int g_logLines = 0;
/* Only its address is used, as the user pointer that OnLog expects back. */
static int g_logUser = 0;
static int g_wrongUser = 0;

/* 32 bits: the freestanding build has no helpers for 64-bit division. */
static void PutNumber(int32_t value) {
    char digits[24];
    int n = 0;
    /* Negated as unsigned, because the lowest int32_t has no positive counterpart: -2147483648
       becomes 2147483648u without overflow. */
    uint32_t u = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    char text[26];
    int at = 0;
    /* The digits come out last first, so 405 is stored as 5, 0, 4 and turned round below. The body
       runs at least once, which makes 0 print as "0". */
    do {
        digits[n++] = (char)('0' + (int)(u % 10u));
        u /= 10u;
    } while (u && n < 23);
    if (value < 0) {
        text[at++] = '-';
    }
    while (n) {
        text[at++] = digits[--n];
    }
    text[at] = 0;
    Put(text);
}

/* A failed check is counted and the run goes on, so one run shows every check that fails. */
static void Check(int ok, const char* what) {
    if (!ok) {
        ++g_failures;
        Put("FAIL: ");
        Put(what);
        Put("\n");
    }
}

/* Counts with atomic operations, so calls from several threads lose nothing. A bad line raises
   both counters, and Run judges them at the end. The calling convention has to be the one the
   library calls with. */
static void ORVANE_CALL OnLog(void* user, const char* file, int32_t line, const char* function,
                              int32_t level, const char* message) {
    (void)line;
    (void)function;
    if (user != &g_logUser || !file || !message || level < 1 || level > 3) {
        __atomic_fetch_add(&g_wrongUser, 1, __ATOMIC_RELAXED);
    }
    __atomic_fetch_add(&g_logLines, 1, __ATOMIC_RELAXED);
}

static void PutTexts(const char* const* texts, size_t count) {
    size_t i;
    for (i = 0; i < count; ++i) {
        if (i) {
            Put(",");
        }
        Put(texts[i]);
    }
}

/* The order of the fields and the separators must stay the same as in cxx_client.cpp's PutRecord,
   or the compared lines differ. Flags are printed as 1 or 0 whatever nonzero value they hold. */
static void PutRecord(const orvane_network* n) {
    Put("adapter|");
    PutNumber(n->type);
    Put("|");
    Put(n->adapter_name);
    Put("|");
    Put(n->mac);
    Put("|");
    Put(n->ip);
    Put("|");
    Put(n->local_ip);
    Put("|");
    Put(n->ssid);
    Put(n->connected ? "|1|" : "|0|");
    Put(n->is_outer_netcard ? "1|" : "0|");
    PutTexts(n->gateways, n->gateway_count);
    Put("|");
    PutTexts(n->dhcp_servers, n->dhcp_server_count);
    Put("\n");
}

static void CheckAddresses(void) {
    static const struct {
        const char* ip;
        int32_t valid;
    } cases[] = {
        {"0.0.0.0", 0}, {"127.0.0.1", 0}, {"169.254.10.20", 0},   {"127.1", 0},
        {"0", 0},       {"127.0.0.2", 1}, {"169.255.0.1", 1},     {"192.168.1.5", 1},
        {"", 1},        {"abc", 1},       {"255.255.255.255", 1},
    };
    size_t i;
    for (i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        /* Written out instead of using Check, since the message is put together from pieces and
           there is no string formatting in the freestanding build. */
        if (orvane_is_valid_ip_addr(cases[i].ip) != cases[i].valid) {
            ++g_failures;
            Put("FAIL: orvane_is_valid_ip_addr(\"");
            Put(cases[i].ip);
            Put("\")\n");
        }
    }
    Check(orvane_is_valid_ip_addr(0) == 0, "a null address is not valid");
}

static void ListAdapters(void) {
    orvane_sdk* sdk = 0;
    orvane_network_list* list = 0;
    size_t i, count;
    Check(orvane_sdk_create(0, 0, 0, &sdk) == ORVANE_OK && sdk, "orvane_sdk_create");
    if (!sdk) {
        return;
    }
    Check(orvane_sdk_get_networks(sdk, &list) == ORVANE_OK, "orvane_sdk_get_networks");
    count = orvane_network_list_count(list);
    for (i = 0; i < count; ++i) {
        orvane_network record;
        /* The size must be set before each read, as it tells the library which fields this client
           knows. */
        record.size = sizeof(record);
        Check(orvane_network_list_get(list, i, &record) == ORVANE_OK, "orvane_network_list_get");
        PutRecord(&record);
    }
    Check(orvane_network_list_get(list, count, 0) == ORVANE_ERROR_INVALID_ARGUMENT,
          "reading past the list is refused");
    orvane_network_list_free(list);
    /* Without the service no route reaches the display. */
    Check(orvane_sdk_set_wol_state(sdk, 1) == ORVANE_ERROR_NOT_ACCEPTED,
          "no Wake-on-LAN route without the service");
    orvane_sdk_destroy(sdk);
}

static void PickNetwork(void) {
    orvane_network_list* list = 0;
    orvane_network wired, wireless;
    /* Starts at a value that is no valid index here, so index 0 can only come from the call. */
    size_t index = 99;
    memset(&wired, 0, sizeof(wired));
    wired.size = sizeof(wired);
    wired.connected = 1;
    wired.mac = "00:e0:4c:68:01:02";
    /* Copies the size, the connected flag and the address too, so the two records differ only in
       type. */
    wireless = wired;
    wireless.type = ORVANE_NETWORK_WIRELESS;
    Check(orvane_network_list_create(&list) == ORVANE_OK, "orvane_network_list_create");
    /* The wireless record goes in first on purpose: index 0 below then shows that wired records
       come first whatever the order of adding. */
    Check(orvane_network_list_add(list, 1, &wireless) == ORVANE_OK, "add a wireless record");
    Check(orvane_network_list_add(list, 0, &wired) == ORVANE_OK, "add a wired record");
    Check(orvane_network_list_wired_count(list) == 1, "the wired record comes first");
    Check(orvane_get_network_info(list, 0, &index) == ORVANE_OK && index == 0,
          "mode 0 picks the connected wired record");
    orvane_network_list_free(list);
}

static void UseTheBroker(void) {
    const char* address = Env("ORVANE_TEST_BROKER", 0);
    const char* device = Env("ORVANE_TEST_DEVICE", 1);
    orvane_wol_session* session = 0;
    /* Neither on nor off, so a call that reports success without writing the state fails the
       check. */
    int32_t state = -5;
    /* Missing settings count as a failure, so a badly set up run cannot pass by skipping the
       broker. */
    if (!address || !device) {
        Check(0, "ORVANE_TEST_BROKER and ORVANE_TEST_DEVICE are set");
        return;
    }
    Check(orvane_wol_session_open(address, device, "1.0", &session) == ORVANE_OK,
          "orvane_wol_session_open");
    /* The display has to be on when the client starts. Each switch is followed by a read, and the
       last one leaves it on again. */
    Check(orvane_wol_session_get_state(session, 10000, &state) == ORVANE_OK && state == 1,
          "the display's Wake-on-LAN is on at first");
    Check(orvane_wol_session_set_state(session, 0, 10000) == ORVANE_OK, "switch it off");
    Check(orvane_wol_session_get_state(session, 10000, &state) == ORVANE_OK && state == 0,
          "the display says it is off");
    Check(orvane_wol_session_set_state(session, 1, 10000) == ORVANE_OK, "switch it on");
    Check(orvane_wol_session_get_state(session, 10000, &state) == ORVANE_OK && state == 1,
          "the display says it is on");
    orvane_wol_session_close(session);
}

static int Run(void) {
    Check(orvane_capi_version() == ORVANE_CAPI_VERSION, "the library serves this header");
    Check(orvane_version()[0] != 0, "the library has a version");
    orvane_set_log_callback(&OnLog, &g_logUser);
    CheckAddresses();
    ListAdapters();
    PickNetwork();
    UseTheBroker();
    /* The callback is removed before the counters are read and printed. */
    orvane_set_log_callback(0, 0);
    Check(__atomic_load_n(&g_logLines, __ATOMIC_RELAXED) > 0, "log lines arrived");
    Check(__atomic_load_n(&g_wrongUser, __ATOMIC_RELAXED) == 0,
          "every log line came with the user pointer and a level");
    Put("log lines: ");
    PutNumber(__atomic_load_n(&g_logLines, __ATOMIC_RELAXED));
    Put(g_failures ? "\nFAILED\n" : "\nOK\n");
    return g_failures ? 1 : 0;
}

#if defined(ORVANE_CLIENT_FREESTANDING)
/* There is no C runtime to return to, so the process has to be ended explicitly with the result as
   its exit code. */
void __cdecl start(void) {
    ExitProcess((unsigned int)Run());
}
#else
int main(void) {
    return Run();
}
#endif
