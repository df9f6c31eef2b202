/* Conversion between blobmsg and JSON text (parsing through json-c). */
#ifndef LIBUBOX_BLOBMSG_JSON_H
#define LIBUBOX_BLOBMSG_JSON_H

#include <stdbool.h>

#include "blobmsg.h"

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;

bool blobmsg_add_object(struct blob_buf* b, struct json_object* obj);
bool blobmsg_add_json_element(struct blob_buf* b, const char* name, struct json_object* obj);
/* Adds the members of a JSON object text; false when it is not one. */
bool blobmsg_add_json_from_string(struct blob_buf* b, const char* str);
bool blobmsg_add_json_from_file(struct blob_buf* b, const char* file);

/* Returns malloc'd text (free() it), or NULL. With list, attr is taken as a
 * container (a table unless it is a blobmsg array) and its members are
 * formatted; otherwise attr itself is, with its name when it has one. indent < 0 gives one line;
 * indent >= 0 gives tab-indented lines starting at that depth. */
char* blobmsg_format_json_indent(struct blob_attr* attr, bool list, int indent);

static inline char* blobmsg_format_json(struct blob_attr* attr, bool list) {
    return blobmsg_format_json_indent(attr, list, -1);
}

#ifdef __cplusplus
}
#endif

#endif
