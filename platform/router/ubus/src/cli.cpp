// ubus: command-line client of the broker (list, call, send, listen).
#include <getopt.h>
#include <libubox/blobmsg_json.h>
#include <libubus.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int g_timeout_s = 30;
bool g_simple = false;
bool g_verbose = false;  // -v: list shows each object's methods and their arguments

const char* type_name(int type) {
    switch (type) {
        case BLOBMSG_TYPE_ARRAY:
            return "Array";
        case BLOBMSG_TYPE_TABLE:
            return "Table";
        case BLOBMSG_TYPE_STRING:
            return "String";
        case BLOBMSG_TYPE_INT64:
        case BLOBMSG_TYPE_INT32:
        case BLOBMSG_TYPE_INT16:
            return "Integer";
        case BLOBMSG_TYPE_INT8:
            return "Boolean";
        case BLOBMSG_TYPE_DOUBLE:
            return "Double";
        default:
            return "(unknown)";
    }
}

void print_json(blob_attr* msg, int indent) {
    char* s = blobmsg_format_json_indent(msg, true, g_simple ? -1 : indent);
    if (!s) return;
    printf("%s\n", s);
    free(s);
}

struct ListOptions {
    bool verbose;
};

void list_cb(ubus_context*, ubus_object_data* obj, void* priv) {
    const ListOptions* opt = static_cast<const ListOptions*>(priv);
    if (!opt->verbose) {
        printf("%s\n", obj->path);
        return;
    }
    printf("'%s' @%08x\n", obj->path, obj->id);
    if (!obj->signature) return;
    blob_attr* m;
    size_t rem;
    blob_for_each_attr(m, obj->signature, rem) {
        if (!blobmsg_check_attr(m, true)) continue;
        std::string args;
        blob_attr* a;
        size_t arem;
        blobmsg_for_each_attr(a, m, arem) {
            if (blobmsg_type(a) != BLOBMSG_TYPE_INT32) continue;
            if (!args.empty()) args += ",";
            args += std::string("\"") + blobmsg_name(a) + "\":\"" +
                    type_name(static_cast<int>(blobmsg_get_u32(a))) + "\"";
        }
        printf("\t\"%s\":{%s}\n", blobmsg_name(m), args.c_str());
    }
}

int cmd_list(ubus_context* ctx, int argc, char** argv) {
    ListOptions opt{g_verbose};
    int i = 0;
    if (i < argc && strcmp(argv[i], "-v") == 0) {
        opt.verbose = true;
        i++;
    }
    const char* path = i < argc ? argv[i] : nullptr;
    int ret = ubus_lookup(ctx, path, list_cb, &opt);
    // An empty registry is not an error of "list" without a pattern.
    if (ret == UBUS_STATUS_NOT_FOUND && !path) return 0;
    return ret;
}

int parse_message(blob_buf* b, const char* text) {
    blob_buf_init(b, 0);
    if (text && !blobmsg_add_json_from_string(b, text)) {
        fprintf(stderr, "Failed to parse message data\n");
        return UBUS_STATUS_PARSE_ERROR;
    }
    return 0;
}

void call_data_cb(ubus_request*, int, blob_attr* msg) {
    if (msg) print_json(msg, 0);
    fflush(stdout);
}

int cmd_call(ubus_context* ctx, int argc, char** argv) {
    if (argc < 2 || argc > 3) return -2;
    blob_buf b{};
    int ret = parse_message(&b, argc == 3 ? argv[2] : nullptr);
    if (ret) {
        blob_buf_free(&b);
        return ret;
    }
    uint32_t id;
    ret = ubus_lookup_id(ctx, argv[0], &id);
    if (ret == 0)
        ret = ubus_invoke(ctx, id, argv[1], b.head, call_data_cb, nullptr, g_timeout_s * 1000);
    blob_buf_free(&b);
    return ret;
}

int cmd_send(ubus_context* ctx, int argc, char** argv) {
    if (argc < 1 || argc > 2) return -2;
    blob_buf b{};
    int ret = parse_message(&b, argc == 2 ? argv[1] : nullptr);
    if (ret == 0) ret = ubus_send_event(ctx, argv[0], b.head);
    blob_buf_free(&b);
    return ret;
}

void listen_cb(ubus_context*, ubus_event_handler*, const char* type, blob_attr* msg) {
    char* s = blobmsg_format_json(msg, true);
    printf("{ \"%s\": %s }\n", type, s ? s : "{}");
    free(s);
    fflush(stdout);
}

int cmd_listen(ubus_context* ctx, int argc, char** argv) {
    std::vector<const char*> patterns;
    for (int i = 0; i < argc; i++) patterns.push_back(argv[i]);
    if (patterns.empty()) patterns.push_back("*");
    std::vector<ubus_event_handler> handlers(patterns.size());
    for (size_t i = 0; i < patterns.size(); i++) {
        handlers[i] = ubus_event_handler{};
        handlers[i].cb = listen_cb;
        int ret = ubus_register_event_handler(ctx, &handlers[i], patterns[i]);
        if (ret) {
            fprintf(stderr, "Error while registering for event '%s': %s\n", patterns[i],
                    ubus_strerror(ret));
            return -1;
        }
    }
    uloop_init();
    ubus_add_uloop(ctx);
    fflush(stdout);
    uloop_run_timeout(g_timeout_s > 0 ? g_timeout_s * 1000 : -1);
    uloop_done();
    return 0;
}

int usage(const char* prog) {
    fprintf(stderr,
            "Usage: %s [<options>] <command> [arguments...]\n"
            "Options:\n"
            " -s <socket>:\t\tSet the unix domain socket to connect to\n"
            " -t <timeout>:\t\tSet the timeout (in seconds) for a command to complete\n"
            " -S:\t\t\tUse simplified output (for scripts)\n"
            " -v:\t\t\tMore verbose output\n"
            "\n"
            "Commands:\n"
            " - list [<path>]\t\t\tList objects\n"
            " - call <path> <method> [<message>]\tCall an object method\n"
            " - send <type> [<message>]\t\tSend an event\n"
            " - listen [<path>...]\t\t\tListen for events\n"
            "\n",
            prog);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const char* socket = nullptr;
    bool timeout_given = false;
    int ch;
    while ((ch = getopt(argc, argv, "+s:t:Sv")) != -1) {
        switch (ch) {
            case 's':
                socket = optarg;
                break;
            case 't': {
                char* end = nullptr;
                long t = strtol(optarg, &end, 10);
                if (!end || *end || t < 0 || t > 86400) return usage(argv[0]);
                g_timeout_s = static_cast<int>(t);
                timeout_given = true;
                break;
            }
            case 'S':
                g_simple = true;
                break;
            case 'v':
                g_verbose = true;
                break;
            default:
                return usage(argv[0]);
        }
    }
    argc -= optind;
    argv += optind;
    if (argc < 1) return usage(program_invocation_short_name);
    std::string cmd = argv[0];
    if (cmd != "list" && cmd != "call" && cmd != "send" && cmd != "listen")
        return usage(program_invocation_short_name);
    ubus_context* ctx = ubus_connect(socket);
    if (!ctx) {
        if (!g_simple) fprintf(stderr, "Failed to connect to ubus\n");
        return -1 & 0xff;
    }
    // listen runs until stopped unless a time-out was asked for.
    if (cmd == "listen" && !timeout_given) g_timeout_s = 0;
    int ret;
    if (cmd == "list")
        ret = cmd_list(ctx, argc - 1, argv + 1);
    else if (cmd == "call")
        ret = cmd_call(ctx, argc - 1, argv + 1);
    else if (cmd == "send")
        ret = cmd_send(ctx, argc - 1, argv + 1);
    else
        ret = cmd_listen(ctx, argc - 1, argv + 1);
    ubus_free(ctx);
    if (ret == -2) return usage(program_invocation_short_name);
    if (ret > 0 && !g_simple) fprintf(stderr, "Command failed: %s\n", ubus_strerror(ret));
    return ret < 0 ? 1 : ret;
}
