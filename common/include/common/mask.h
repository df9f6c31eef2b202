// Masking of secrets inside AT command lines and modem replies.
//
// Every field that carries a PIN, PUK, password or APN user name is replaced by
// "****" (quotes kept), wherever the command or reply appears in the text, in any
// letter case: AT+CPIN="1234" -> AT+CPIN="****".
#pragma once

#include <string>
#include <string_view>

namespace common {

std::string mask_secrets(std::string_view text);

// False when mask_secrets() would give the text back unchanged: nothing in it
// has the shape of a secret. For callers that mask many texts that hold none.
bool may_hold_secrets(std::string_view text);

}  // namespace common
