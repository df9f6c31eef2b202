// The router's own ubus services, as far as mobilectl calls them: a double that
// adds the objects named on its command line to the root's ubusd, answers every
// call with the reply a test left in <root>/var/lib/routersvc/<object>.<method>
// (JSON; none: an empty reply) and appends each call to <root>/var/log/argv.log as
// "ubus call <object> <method> [<message>]", beside the recording stubs' lines.
//
//   routersvc leds:conn statlink:backup,switch_reset network.interface.internet:status
#include <libubox/blobmsg_json.h>
#include <libubox/uloop.h>
#include <libubus.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "common/device_path.h"

namespace {

struct Object {
    std::string name;
    std::vector<std::string> method_names;
    std::vector<ubus_method> methods;
    ubus_object_type type{};
    ubus_object obj{};
};

std::list<Object> g_objects;  // stable addresses for ubus

const Object* object_of(const ubus_object* obj) {
    for (const auto& o : g_objects)
        if (&o.obj == obj) return &o;
    return nullptr;
}

int handle(ubus_context* ctx, ubus_object* obj, ubus_request_data* req, const char* method,
           blob_attr* msg) {
    const Object* o = object_of(obj);
    if (!o) return UBUS_STATUS_NOT_FOUND;
    std::string line = "ubus call " + o->name + " " + method;
    char* json = msg ? blobmsg_format_json(msg, true) : nullptr;
    if (json && strcmp(json, "{}") != 0) line += std::string(" ") + json;
    free(json);
    std::ofstream(device_path("/var/log/argv.log"), std::ios::app) << line << "\n";
    std::ifstream in(device_path("/var/lib/routersvc/" + o->name + "." + method));
    std::stringstream ss;
    ss << in.rdbuf();
    blob_buf b{};
    blob_buf_init(&b, 0);
    if (!ss.str().empty() && !blobmsg_add_json_from_string(&b, ss.str().c_str())) {
        blob_buf_free(&b);
        return UBUS_STATUS_UNKNOWN_ERROR;
    }
    ubus_send_reply(ctx, req, b.head);
    blob_buf_free(&b);
    return UBUS_STATUS_OK;
}

void stop(int) {
    uloop_end();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: routersvc <object>:<method>[,<method>...]...\n");
        return 2;
    }
    ubus_context* ctx = ubus_connect(nullptr);
    if (!ctx) {
        fprintf(stderr, "routersvc: cannot connect to ubus\n");
        return 1;
    }
    uloop_init();
    ubus_add_uloop(ctx);
    for (int i = 1; i < argc; ++i) {
        std::string spec = argv[i];
        size_t colon = spec.find(':');
        if (colon == std::string::npos || colon == 0) {
            fprintf(stderr, "routersvc: bad object %s\n", argv[i]);
            return 2;
        }
        Object& o = g_objects.emplace_back();
        o.name = spec.substr(0, colon);
        std::stringstream ms(spec.substr(colon + 1));
        for (std::string m; std::getline(ms, m, ',');)
            if (!m.empty()) o.method_names.push_back(m);
        for (const auto& m : o.method_names) {
            ubus_method um{};
            um.name = m.c_str();
            um.handler = handle;
            o.methods.push_back(um);
        }
        o.type.name = o.name.c_str();
        o.type.methods = o.methods.data();
        o.type.n_methods = static_cast<int>(o.methods.size());
        o.obj.name = o.name.c_str();
        o.obj.type = &o.type;
        o.obj.methods = o.methods.data();
        o.obj.n_methods = static_cast<int>(o.methods.size());
        int ret = ubus_add_object(ctx, &o.obj);
        if (ret != 0) {
            fprintf(stderr, "routersvc: cannot add %s: %s\n", o.name.c_str(), ubus_strerror(ret));
            return 1;
        }
    }
    signal(SIGTERM, stop);
    signal(SIGINT, stop);
    printf("routersvc ready\n");
    fflush(stdout);
    uloop_run();
    for (auto& o : g_objects) ubus_remove_object(ctx, &o.obj);
    ubus_free(ctx);
    uloop_done();
    return 0;
}
