#include <gtest/gtest.h>

#include "common/mask.h"
#include "common/mask_apn.h"

TEST(MaskInitApn, CredentialsOfTheInitialApnText) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"web,bob,pw,0,1", "web,****,****,0,1"},
        {",,,,", ",,,,"},
        {"web,,pw,2,1", "web,****,****,2,1"},
        {"web,a,b,c,pw,0,1", "web,****,****,0,1"},  // commas inside a credential
        {"web,bob,pw", "web,****"},
        {"web", "web"},
    };
    for (const auto& c : cases) EXPECT_EQ(common::mask_init_apn(c.in), c.out) << c.in;

    struct Line {
        const char* in;
        const char* out;
    } lines[] = {
        {"ofono_connman_set_init_apn: init_apn=web,bob,pw,0,1",
         "ofono_connman_set_init_apn: init_apn=web,****,****,0,1"},
        {"InitApn: web,bob,pw,0,1\r\nnext line", "InitApn: web,****,****,0,1\r\nnext line"},
        // the text runs to the line end: what follows is masked with it
        {"set initapn web,bob,pw,1,2 then AT+CGPCO=0,\"u\",\"p\",1,1",
         "set initapn web,****,****,1,1"},
        {"reinit_apn=web,bob,pw,0,1", "reinit_apn=web,bob,pw,0,1"},  // not the word
        {"init_apn set", "init_apn set"},
    };
    for (const auto& l : lines) EXPECT_EQ(common::mask_secrets(l.in), l.out) << l.in;
}
