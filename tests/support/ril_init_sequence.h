// The AT commands the radio library sends on its first channel once the modem
// is up, in order (the entry tests and the radio daemon host's tests pin them).
#pragma once

#include <string>
#include <vector>

namespace rtest {

inline const std::vector<std::string> kRilInitSequence = {
    "ATE0Q0V1",
    "ATS0=0",
    "AT+CMEE=1",
    "AT+CREG=2",
    "AT+CEREG=2",
    "AT+CCED=1,8",
    "AT+CCWA=1",
    "AT+CMOD=0",
    "AT+CMUT=0",
    "AT+CSSN=1,1",
    "AT+COLP=0",
    "AT+CSCS=\"HEX\"",
    "AT+CUSD=1",
    "AT+CGEREP=1,0",
    "AT+CMGF=0",
    "AT+VTD=1",
    "AT+CRC=1",
    "AT+CGPIAF=1",
    "AT^DSCI=1",
    "AT+SPDVTTYPE=1",
    "AT+SPVIDEOTYPE=3",
    "AT+SPDVTDCI=\"000001B000000001B5090000010000000120008440FA282C2090A21F\"",
    "AT+SPDVTTEST=2,650",
    "AT+CEN=1",
    "AT+CIREG=2",
    "AT+CIREP=1",
    "AT+CMCCS=2",
    "AT+SPAURC=\"100110111110000000001000010000111111110001000110\"",
    "AT+CFUN?",
    "AT+CTZR=1"};

}  // namespace rtest
