#include "libubox/blobmsg_json.h"

#include <json-c/json.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/text.h"

namespace {

constexpr int kMaxDepth = 64;

void add_escaped(std::string& out, const char* s, size_t len) {
    out += '"';
    out += common::json_escaped(std::string_view(s, len));
    out += '"';
}

void add_indent(std::string& out, int indent, int depth) {
    if (indent < 0) return;
    out += '\n';
    out.append(static_cast<size_t>(indent + depth), '\t');
}

void format_list(std::string& out, const blob_attr* data, size_t len, bool array, int indent,
                 int depth);

void format_value(std::string& out, const blob_attr* attr, int indent, int depth) {
    const char* data = static_cast<const char*>(blobmsg_data(attr));
    size_t len = blobmsg_data_len(attr);
    char tmp[64];
    switch (blobmsg_type(attr)) {
        case BLOBMSG_TYPE_STRING:
            add_escaped(out, data, strnlen(data, len));
            return;
        case BLOBMSG_TYPE_INT8:
            out += (len >= 1 && data[0]) ? "true" : "false";
            return;
        case BLOBMSG_TYPE_INT16:
            if (len < 2) break;
            snprintf(tmp, sizeof tmp, "%d",
                     static_cast<int>(
                         static_cast<int16_t>(blobmsg_get_u16(const_cast<blob_attr*>(attr)))));
            out += tmp;
            return;
        case BLOBMSG_TYPE_INT32:
            if (len < 4) break;
            snprintf(tmp, sizeof tmp, "%" PRId32,
                     static_cast<int32_t>(blobmsg_get_u32(const_cast<blob_attr*>(attr))));
            out += tmp;
            return;
        case BLOBMSG_TYPE_INT64:
            if (len < 8) break;
            snprintf(tmp, sizeof tmp, "%" PRId64,
                     static_cast<int64_t>(blobmsg_get_u64(const_cast<blob_attr*>(attr))));
            out += tmp;
            return;
        case BLOBMSG_TYPE_DOUBLE: {
            if (len < 8) break;
            double d = blobmsg_get_double(const_cast<blob_attr*>(attr));
            // JSON has no spelling for these.
            if (!std::isfinite(d)) break;
            snprintf(tmp, sizeof tmp, "%lf", d);
            out += tmp;
            return;
        }
        case BLOBMSG_TYPE_ARRAY:
        case BLOBMSG_TYPE_TABLE:
            if (depth >= kMaxDepth) break;
            format_list(out, reinterpret_cast<const blob_attr*>(data), len,
                        blobmsg_type(attr) == BLOBMSG_TYPE_ARRAY, indent, depth + 1);
            return;
        default:
            break;
    }
    out += "null";
}

void format_list(std::string& out, const blob_attr* data, size_t len, bool array, int indent,
                 int depth) {
    out += array ? '[' : '{';
    bool first = true;
    const blob_attr* pos;
    size_t rem = len;
    __blob_for_each_attr(pos, data, rem) {
        if (!first) out += ',';
        first = false;
        add_indent(out, indent, depth);
        if (!array) {
            const char* name = "";
            size_t namelen = 0;
            if (blob_is_extended(pos) && blob_len(pos) >= sizeof(blobmsg_hdr)) {
                const blobmsg_hdr* hdr = static_cast<const blobmsg_hdr*>(blob_data(pos));
                size_t nl = blobmsg_namelen(hdr);
                if (nl + sizeof(blobmsg_hdr) < blob_len(pos)) {
                    name = reinterpret_cast<const char*>(hdr->name);
                    namelen = nl;
                }
            }
            add_escaped(out, name, namelen);
            out += indent >= 0 ? ": " : ":";
        }
        if (blob_is_extended(pos) && !blobmsg_check_attr(pos, false))
            out += "null";
        else
            format_value(out, pos, indent, depth);
    }
    add_indent(out, indent, depth - 1);
    out += array ? ']' : '}';
}

bool add_element(blob_buf* b, const char* name, json_object* obj, int depth);

bool add_members(blob_buf* b, json_object* obj, int depth) {
    json_object_object_foreach(obj, key, val) {
        if (!add_element(b, key, val, depth)) return false;
    }
    return true;
}

bool add_array(blob_buf* b, json_object* arr, int depth) {
    size_t n = json_object_array_length(arr);
    for (size_t i = 0; i < n; i++) {
        if (!add_element(b, nullptr, json_object_array_get_idx(arr, i), depth)) return false;
    }
    return true;
}

bool add_element(blob_buf* b, const char* name, json_object* obj, int depth) {
    if (depth > kMaxDepth) return false;
    if (!obj) return blobmsg_add_field(b, BLOBMSG_TYPE_UNSPEC, name, nullptr, 0) == 0;
    switch (json_object_get_type(obj)) {
        case json_type_object: {
            void* c = blobmsg_open_table(b, name);
            if (!c || !add_members(b, obj, depth + 1)) return false;
            blobmsg_close_table(b, c);
            return true;
        }
        case json_type_array: {
            void* c = blobmsg_open_array(b, name);
            if (!c || !add_array(b, obj, depth + 1)) return false;
            blobmsg_close_array(b, c);
            return true;
        }
        case json_type_string:
            return blobmsg_add_string(b, name, json_object_get_string(obj)) == 0;
        case json_type_boolean:
            return blobmsg_add_u8(b, name, json_object_get_boolean(obj) ? 1 : 0) == 0;
        case json_type_int: {
            int64_t v = json_object_get_int64(obj);
            if (v > INT32_MAX || v < INT32_MIN)
                return blobmsg_add_u64(b, name, static_cast<uint64_t>(v)) == 0;
            return blobmsg_add_u32(b, name, static_cast<uint32_t>(static_cast<int32_t>(v))) == 0;
        }
        case json_type_double:
            return blobmsg_add_double(b, name, json_object_get_double(obj)) == 0;
        case json_type_null:
            return blobmsg_add_field(b, BLOBMSG_TYPE_UNSPEC, name, nullptr, 0) == 0;
    }
    return false;
}

}  // namespace

extern "C" {

bool blobmsg_add_object(struct blob_buf* b, struct json_object* obj) {
    if (!obj || json_object_get_type(obj) != json_type_object) return false;
    return add_members(b, obj, 0);
}

bool blobmsg_add_json_element(struct blob_buf* b, const char* name, struct json_object* obj) {
    return add_element(b, name, obj, 0);
}

bool blobmsg_add_json_from_string(struct blob_buf* b, const char* str) {
    if (!str) return false;
    json_tokener* tok = json_tokener_new();
    if (!tok) return false;
    size_t len = strlen(str);
    json_object* obj = json_tokener_parse_ex(tok, str, static_cast<int>(len));
    bool ok = false;
    // Trailing text after the object makes the whole argument malformed.
    if (obj && json_tokener_get_error(tok) == json_tokener_success) {
        size_t used = json_tokener_get_parse_end(tok);
        while (used < len && strchr(" \t\r\n", str[used])) used++;
        if (used == len && json_object_get_type(obj) == json_type_object)
            ok = blobmsg_add_object(b, obj);
    }
    json_object_put(obj);
    json_tokener_free(tok);
    return ok;
}

bool blobmsg_add_json_from_file(struct blob_buf* b, const char* file) {
    json_object* obj = json_object_from_file(file);
    if (!obj) return false;
    bool ok = blobmsg_add_object(b, obj);
    json_object_put(obj);
    return ok;
}

char* blobmsg_format_json_indent(struct blob_attr* attr, bool list, int indent) {
    if (!attr) return nullptr;
    std::string out;
    if (list) {
        bool array = blob_is_extended(attr) && blobmsg_type(attr) == BLOBMSG_TYPE_ARRAY;
        format_list(out, static_cast<const blob_attr*>(blobmsg_data(attr)), blobmsg_data_len(attr),
                    array, indent, 1);
    } else {
        if (blob_is_extended(attr) && !blobmsg_check_attr(attr, false)) return nullptr;
        // A named element is written with its name, as one member would be.
        if (blob_is_extended(attr) && *blobmsg_name(attr)) {
            const char* name = blobmsg_name(attr);
            add_escaped(out, name, strlen(name));
            out += indent >= 0 ? ": " : ":";
        }
        format_value(out, attr, indent, 0);
    }
    return strdup(out.c_str());
}

}  // extern "C"
