/* The memory benchmark's baseline: a bare process that loads TDLib the way the application does and hosts
 * N clients that have taken their parameters and wait for a phone number, as a new account does. It prints
 * "ready" once every client waits, then keeps receiving (as the application's receiver does) until killed.
 * Usage: tdlib_host LIBRARY DIRECTORY N */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

/* dlsym returns bare addresses and checks no types, so these signatures must match TDLib's C
   interface exactly. */
typedef int (*create_client_id_t)(void);
typedef void (*send_t)(int, const char*);
typedef const char* (*receive_t)(double);
typedef const char* (*execute_t)(const char*);

/* An enum constant is a constant expression in C, so the arrays it sizes below have a fixed
   length. The check on N keeps their indexes in range. */
enum { kMaxClients = 64 };

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s LIBRARY DIRECTORY N\n", argv[0]);
        return 2;
    }
    /* atoi gives 0 for text that is not a number, which then runs as a host without clients. */
    const int count = atoi(argv[3]);
    if (count < 0 || count > kMaxClients) return 2;
    /* RTLD_LOCAL keeps the library's symbols out of the global scope, and RTLD_DEEPBIND makes it
       prefer its own over equally named ones already loaded in the process. */
    void* library = dlopen(argv[1], RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE | RTLD_DEEPBIND);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    create_client_id_t create_client_id = (create_client_id_t)dlsym(library, "td_create_client_id");
    send_t send = (send_t)dlsym(library, "td_send");
    receive_t receive = (receive_t)dlsym(library, "td_receive");
    execute_t execute = (execute_t)dlsym(library, "td_execute");
    if (!create_client_id || !send || !receive || !execute) return 1;
    /* td_execute runs synchronously and needs no client, so the quieter log level holds before the
       first client exists. */
    execute("{\"@type\":\"setLogVerbosityLevel\",\"new_verbosity_level\":1}");

    int clients[kMaxClients];
    int waiting[kMaxClients];
    for (int i = 0; i < count; ++i) {
        clients[i] = create_client_id();
        waiting[i] = 0;
        char directory[4096];
        snprintf(directory, sizeof directory, "%s/client-%d", argv[2], i);
        mkdir(directory, 0700);
        /* Has room for the directory twice, at most 4095 characters each, plus the fixed text. */
        char request[16384];
        snprintf(request, sizeof request,
                 "{\"@type\":\"setTdlibParameters\",\"use_test_dc\":false,\"database_directory\":\"%s/database\","
                 "\"files_directory\":\"%s/files\",\"database_encryption_key\":\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\","
                 "\"use_file_database\":true,\"use_chat_info_database\":true,\"use_message_database\":true,"
                 "\"use_secret_chats\":false,\"api_id\":12345,\"api_hash\":\"0123456789abcdef0123456789abcdef\","
                 "\"system_language_code\":\"en\",\"device_model\":\"QuillPoster Desktop\",\"system_version\":\"Linux\","
                 "\"application_version\":\"1.1.0\"}",
                 directory, directory);
        /* td_send only queues the request; whatever comes of it arrives through td_receive in the
           loop below. */
        send(clients[i], request);
        send(clients[i], "{\"@type\":\"setNetworkType\",\"type\":{\"@type\":\"networkTypeOther\"}}");
    }
    int ready = 0;
    /* Without clients no update would ever complete the set, so readiness is announced here. */
    if (count == 0) {
        puts("ready");
        fflush(stdout);
        ready = 1;
    }
    for (;;) {
        /* Returns NULL after half a second without an update. Once ready, the loop goes on
           receiving and drops everything, so updates do not pile up in memory. */
        const char* text = receive(0.5);
        if (text == NULL || ready) continue;
        if (strstr(text, "authorizationStateWaitPhoneNumber") == NULL) continue;
        const char* at = strstr(text, "\"@client_id\":");
        if (at == NULL) continue;
        /* atoi stops at the first character after the digits, so the rest of the JSON does not
           matter. */
        const int client = atoi(at + strlen("\"@client_id\":"));
        /* Marks this client and tests all of them in one pass. With two clients the first update
           leaves 1 and 0, so nothing is printed; the second gives 1 and 1. A repeated update for
           one client changes nothing. */
        int all = 1;
        for (int i = 0; i < count; ++i) {
            if (clients[i] == client) waiting[i] = 1;
            all = all && waiting[i];
        }
        if (all) {
            puts("ready");
            /* Output to a pipe is block-buffered and this process ends by being killed, so without
               the flush the reader would never see the line. */
            fflush(stdout);
            ready = 1;
        }
    }
}
