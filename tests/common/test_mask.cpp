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
    };
    for (const auto& c : cases) EXPECT_EQ(common::mask_secrets(c.in), c.out) << c.in;
}
