// What happens to a reply on its way to the host.
#pragma once

#include <string>

// Texts of +CME ERROR and +CMS ERROR codes; `out` holds at least 128 bytes.
void cme_error_text(int code, char* out);
void cms_error_text(int code, char* out);

// The session's reply post-processing: an empty line before the final result
// line, and an error final line rewritten for the CMEE mode (0 plain ERROR,
// 1 numeric, 2 verbose).
std::string zor_at_reply_postprocess(const std::string& reply, int result, int cmee_mode);

// The host's +CSDH (0 or 1). The hub's own channel always runs at 1, so that
// every message text comes with its length; a host at 0 gets the headers
// as a module at 0 gives them.
int zor_at_csdh_get();
void zor_at_csdh_set(int show);
// The message headers of a reply (+CMGR:, +CMGL:) or of a +CMT URC in the
// host's +CSDH form: at 1 the text as it is; at 0 each long text-mode header
// without its <length> and the fields before it that +CSDH=1 adds. A text is
// skipped by its length, so no text is taken for a header.
std::string zor_at_message_headers_for_host(const std::string& text);
