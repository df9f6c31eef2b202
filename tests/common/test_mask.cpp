#include <gtest/gtest.h>

#include "common/mask.h"

TEST(Mask, SecretsInCommandsAndReplies) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"AT+CPIN=\"1234\"", "AT+CPIN=\"****\""},
        {"at+cpin=1234", "at+cpin=****"},
        {"AT+CPIN=\"12345678\",\"4321\"\r\n", "AT+CPIN=\"****\",\"****\"\r\n"},
        {"AT+CPIN?", "AT+CPIN?"},
        // Text after the secret in a log line is kept.
        {"sent AT+CPIN=\"1234\" and failed.", "sent AT+CPIN=\"****\" and failed."},
        {"sent AT+CPIN=1234 and failed.", "sent AT+CPIN=**** and failed."},
        {"+CPIN: READY", "+CPIN: READY"},
        {"AT+CPIN2=\"1111\"", "AT+CPIN2=\"****\""},
        {"AT+CLCK=\"SC\",1,\"1234\"", "AT+CLCK=\"SC\",1,\"****\""},
        {"AT+CPWD=\"SC\",\"1234\",\"4321\"", "AT+CPWD=\"SC\",\"****\",\"****\""},
        {"AT+CGAUTH=1,1,\"user\",\"secret\"", "AT+CGAUTH=1,1,\"****\",\"****\""},
        {"AT+MGAUTH=1,2,\"u\",\"p\"", "AT+MGAUTH=1,2,\"****\",\"****\""},
        {"AT+CGPCO=0,\"user\",\"pw\",1,1", "AT+CGPCO=0,\"****\",\"****\",1,1"},
        {"+CGAUTH: \"user\",\"pw\",1,1", "+CGAUTH: \"****\",\"****\",1,1"},
        {"Channel1: AT> AT+CPIN=\"0000\"", "Channel1: AT> AT+CPIN=\"****\""},
        {"AT+CSQ;+CPIN=\"1,2\";+CSQ", "AT+CSQ;+CPIN=\"****\";+CSQ"},
        {"AT+CGAUTH=?", "AT+CGAUTH=?"},
        {"no secrets here", "no secrets here"},
        // Our own read layout of +CGAUTH, and a user name left out.
        {"+CGAUTH: 1,2,\"user\",\"pw\"\r\n+CGAUTH: 2,1,,\"pw\"",
         "+CGAUTH: 1,2,\"****\",\"****\"\r\n+CGAUTH: 2,1,,\"****\""},
        {"+MGAUTH: 0,1\r\n+MGAUTH: 1,1", "+MGAUTH: 0,1\r\n+MGAUTH: 1,1"},
        {"+CGPCO: 0,\"user\",\"pw\",1,3", "+CGPCO: 0,\"****\",\"****\",1,3"},
        {"+CGAUTH: 1,1,plain,1234x", "+CGAUTH: 1,1,****,****"},
        {"AT+CGAUTH=1,0,\"\",\"\"", "AT+CGAUTH=1,0,\"****\",\"****\""},
        {"AT+CGAUTH=1,1,\"a,b\",\"c;d\";+CSQ", "AT+CGAUTH=1,1,\"****\",\"****\";+CSQ"},
        {"AT+KZOTA=1,\"http://h/f\",\"f.bin\",\"user\",\"pw\"",
         "AT+KZOTA=1,\"http://h/f\",\"f.bin\",\"****\",\"****\""},
        {"AT+CLCK=\"SC\",2", "AT+CLCK=\"SC\",2"},
        {"AT+CAMM=\"00FFFF\",\"1234\"", "AT+CAMM=\"00FFFF\",\"****\""},
        {"AT+CPUC=\"EUR\",\"0.5\",\"1234\"", "AT+CPUC=\"EUR\",\"0.5\",\"****\""},
        {"AT+CACM=\"1234\"", "AT+CACM=\"****\""},
        {"AT+CPIN=\"1234", "AT+CPIN=\"****\""},  // unterminated quote: still masked
        {"AT+CPIN=", "AT+CPIN="},
    };
    for (const auto& c : cases) EXPECT_EQ(common::mask_secrets(c.in), c.out) << c.in;
}
