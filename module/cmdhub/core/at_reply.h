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
