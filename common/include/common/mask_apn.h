// Masking of the initial attach APN text "apn,user,password,protocol,auth"
// that the hub hands to the telephony daemon.
//
// mask_secrets() applies it to the text after the word init_apn or initapn
// (any letter case) and a ':', '=' or blank, up to the line end:
// "init_apn: web,bob,pw,0,1" -> "init_apn: web,****,****,0,1".
#pragma once

#include <string>
#include <string_view>

namespace common {

// The bare text: the APN and the last two fields (protocol, auth) stay, what
// lies between them becomes "****,****" unless all of it is empty (",,,,").
std::string mask_init_apn(std::string_view text);

// Every marked initial-APN text inside a longer text.
std::string mask_init_apn_texts(std::string_view text);
// Whether the text holds a marked initial-APN text at all.
bool has_init_apn_text(std::string_view text);

}  // namespace common
