// Text and number conversions between the modem's hexadecimal text, bytes, GSM
// 7-bit, UCS-2 and UTF-8. The caller owns and sizes every buffer; nothing here
// allocates, locks or logs.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const uint16_t gsm7ToUnicodeTable[128];
extern const uint16_t gsm7ExtendToUnicodeTable[128];

void convertBinToHex(const unsigned char* bin, int len, char* hex);
int convertHexToBin(const char* hex, int len, unsigned char* bin);
int hexCharToInt(char c);
void hexStringToBytes(const char* hex, unsigned char* bytes);
char* convertStringToHex(char* out, const unsigned char* bytes, int len);
int utf8Package(unsigned char* out, int pos, int codepoint);
void convertUcs2ToUtf8(const unsigned char* ucs2, int units, unsigned char* out);
void convertGsm7ToUtf8(const unsigned char* septets, int count, unsigned char* out);
void convertUcsToUtf8(const unsigned char* bytes, int len, unsigned char* out);
void convertBCDToString(const char* text, int len, char* out);
int emNStrlen(const char* s);

#ifdef __cplusplus
}
#endif
