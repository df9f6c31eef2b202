// The commands of the sim, sms and voice groups.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>

#include "cli.h"
#include "common/text.h"

namespace {

// ---- sim ----

constexpr size_t kPinMax = sizeof(MP_SimPuk::puk) - 1;

void cmd_get_sim_stat(int, char**) {
    MP_SimStatus st{};
    mobile_clnt.GetSimStatus(&st, -1, nullptr);
    printf("The sim card status is %s, pin status is %s.\n",
           stat_text(card_stat_text, 2, st.card_status),
           stat_text(pin_stat_text, 1, st.pin_status));
}

void cmd_get_sim_stat_for_web(int, char**) {
    int32_t detail = 0;
    mobile_clnt.GetSimStatusForWebStatus(&detail, -1, nullptr);
    printf("The detail sim status is %s.\n", stat_text(detail_sim_text, 0, detail));
}

void cmd_get_pin_times(int, char**) {
    MP_PinStatus p{0, 0};
    mobile_clnt.GetPinStatus(&p, -1, nullptr);
    printf("The PIN and PUK remaining times are %d, %d.\n", p.pin_times, p.puk_times);
}

void cmd_get_card_type(int, char**) {
    int32_t type = 0;
    mobile_clnt.GetCardType(&type, -1, nullptr);
    printf("The SIM card type is %s.\n", stat_text(card_type_text, 1, type));
}

void cmd_get_imsi(int, char**) {
    MP_SimIMSI i;
    memset(&i, 0, sizeof(i));
    mobile_clnt.GetSimIMSI(&i, -1, nullptr);
    if (i.valid == 1)
        printf("The IMSI number is %.30s.\n", i.imsi);
    else
        printf("The IMSI number is not valid.\n");
}

void cmd_get_sim_num(int, char**) {
    MP_SimNumber n;
    memset(&n, 0, sizeof(n));
    mobile_clnt.GetSimNumber(&n, -1, nullptr);
    if (n.valid == 1)
        printf("The SIM card number is %.62s.\n", n.number);
    else
        printf("The SIM card number is not valid.\n");
}

void sim_power(char** argv, bool (CMobileClient::*m)(int, MP_Ret*, int, MP_CbParam*),
               const char* fmt) {
    MP_Ret ret{0};
    (mobile_clnt.*m)(atoi(argv[2]), &ret, -1, nullptr);
    printf(fmt, ret.result);
}

// PINs and PUKs fill 8 characters at most. A longer code is refused unsent with
// the library's word for a malformed code: cut, it would cost the card a try.
bool codes_fit(std::initializer_list<const char*> codes, const char* fmt) {
    for (const char* code : codes) {
        if (strlen(code) > kPinMax) {
            printf(fmt, MP_RET_BAD_INPUT);
            return false;
        }
    }
    return true;
}

void sim_lock(char** argv, uint8_t enable, const char* fmt) {
    if (!codes_fit({argv[2]}, fmt)) return;
    MP_SimLock lock;
    memset(&lock, 0, sizeof(lock));
    lock.enable = enable;
    copy_arg(lock.pin, argv[2]);
    MP_Ret ret{0};
    mobile_clnt.SetSimLock(&lock, &ret, -1, nullptr);
    printf(fmt, ret.result);
}

void cmd_lock_sim(int, char** argv) {
    sim_lock(argv, 1, "Lock sim card result value is %d.\n");
}
void cmd_unlock_sim(int, char** argv) {
    sim_lock(argv, 0, "Unlock sim card return value is %d.\n");
}

void cmd_enter_pin(int, char** argv) {
    if (!codes_fit({argv[2]}, "Enter pin result value is %d.\n")) return;
    char pin[kPinMax + 1];
    copy_arg(pin, argv[2]);
    MP_Ret ret{0};
    mobile_clnt.EnterPin(pin, &ret, -1, nullptr);
    printf("Enter pin result value is %d.\n", ret.result);
}

void cmd_change_pin(int, char** argv) {
    if (!codes_fit({argv[2], argv[3]}, "Change sim card pin result value is %d.\n")) return;
    MP_ChangePin c;
    copy_arg(c.old_pin, argv[2]);
    copy_arg(c.new_pin, argv[3]);
    MP_Ret ret{0};
    mobile_clnt.ChangePin(&c, &ret, -1, nullptr);
    printf("Change sim card pin result value is %d.\n", ret.result);
}

void cmd_enter_puk(int, char** argv) {
    if (!codes_fit({argv[2], argv[3]}, "Enter puk return value is %d.\n")) return;
    MP_SimPuk p;
    copy_arg(p.puk, argv[2]);
    copy_arg(p.new_pin, argv[3]);
    MP_Ret ret{0};
    mobile_clnt.EnterPuk(&p, &ret, -1, nullptr);
    printf("Enter puk return value is %d.\n", ret.result);
}

const CliCommand kSim[] = {
    {"get_sim_stat", 0, nullptr, cmd_get_sim_stat},
    {"get_sim_stat_for_web", 0, nullptr, cmd_get_sim_stat_for_web},
    {"get_pin_times", 0, nullptr, cmd_get_pin_times},
    {"get_card_type", 0, nullptr, cmd_get_card_type},
    {"get_imsi", 0, nullptr, cmd_get_imsi},
    {"get_sim_num", 0, nullptr, cmd_get_sim_num},
    {"lock_sim", 1,
     "Usage: celltool lock_sim [pin_code]\nArguments:\n  pin_code              The PIN code used "
     "lock SIM.\n",
     cmd_lock_sim},
    {"enter_pin", 1,
     "Usage: celltool enter_pin [pin_code]\nArguments:\n  pin_code              The PIN code used "
     "unlock SIM.\n",
     cmd_enter_pin},
    {"change_pin", 2,
     "Usage: celltool change_pin [old_pin] [new_pin]\nArguments:\n  old_pin               The old "
     "PIN code to unlock.\n  new_pin               The new PIN code.\n",
     cmd_change_pin},
    {"unlock_sim", 1,
     "Usage: celltool unlock_sim [pin_code]\nArguments:\n  pin_code              The PIN code used "
     "unlock SIM.\n",
     cmd_unlock_sim},
    {"enter_puk", 2,
     "Usage: celltool enter_puk [puk_code] [new_pin]\nArguments:\n  puk_code              The PUK "
     "code to unlock SIM.\n  new_pin               The new PIN code to set.\n",
     cmd_enter_puk},
    {"powerdown_sim", 1,
     "Usage: celltool powerdown_sim [slot_id]\nArguments:\n  slot_id              The SIM card "
     "slot "
     "id to power down.\n",
     [](int, char** argv) {
         sim_power(argv, &CMobileClient::SetUimPowerDown, "Power down sim result value is %d.\n");
     }},
    {"powerup_sim", 1,
     "Usage: celltool powerup_sim [slot_id]\nArguments:\n  slot_id              The SIM card slot "
     "id to power up.\n",
     [](int, char** argv) {
         sim_power(argv, &CMobileClient::SetUimPowerUp, "Power up sim result value is %d.\n");
     }},
};

// ---- sms ----

constexpr size_t kSmsRequestMax = 2047;

void sms_request(const std::string& req) {
    // Cut, it would no longer be the request that was asked for.
    if (req.size() > kSmsRequestMax) {
        printf("The sms request is longer than %zu bytes, not sent.\n", kSmsRequestMax);
        return;
    }
    printf("send sms json: %s", req.c_str());
    static char reply[MP_SMS_REPLY_MAX];
    memset(reply, 0, sizeof(reply));
    mobile_clnt.smsHandler(req.c_str(), reply, -1, nullptr);
    printf("response: %s", reply);
}

std::string fmt(const char* f, long a, long b = 0) {
    char buf[256];
    snprintf(buf, sizeof(buf), f, a, b);
    return buf;
}

void cmd_set_conf(int, char** argv) {
    sms_request(
        std::string("{\"module\":\"message\",\"action\":1, \"settings\":{\"messageCenter\":") +
        (atoi(argv[2]) > 0 ? "true" : "false") + ", \"messageCenterNumber\":\"" +
        common::json_escaped(argv[3]) + "\"}}");
}

void cmd_read_sms(int, char** argv) {
    sms_request(
        fmt("{\"module\":\"message\",\"action\":2,\"pageNumber\":%ld, "
            "\"amountPerPage\":8,\"box\":%ld}",
            atoi(argv[3]), atoi(argv[2])));
}

void cmd_save_sms(int, char** argv) {
    sms_request(std::string("{\"module\":\"message\",\"action\":4,\"sendMessage\":{\"to\":\"") +
                common::json_escaped(argv[2]) + "\",\"textContent\":\"" +
                common::json_escaped(argv[3]) + "\"}}");
}

void cmd_delet_sms(int, char** argv) {
    sms_request(fmt("{\"module\":\"message\",\"action\":5,\"box\":%ld, \"deleteMessages\":%ld}",
                    atoi(argv[2]), atoi(argv[3])));
}

void cmd_mark_sms(int, char** argv) {
    sms_request(
        fmt("{\"module\":\"message\",\"action\":6,\"markReadMessage\":%ld}", atoi(argv[2])));
}

// "[year],[month],[day],[hour],[min],[sec]" as local time, or seconds as they stand.
bool sms_send_time(const char* text, int32_t& out) {
    size_t n = strlen(text);
    if (n > 0 && n <= 10 && strspn(text, "0123456789") == n) {
        unsigned long v = strtoul(text, nullptr, 10);
        if (v > 0x7fffffffUL) return false;
        out = int32_t(v);
        return true;
    }
    int f[6];
    int used = 0;
    if (sscanf(text, "%d,%d,%d,%d,%d,%d%n", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &used) != 6 ||
        size_t(used) != n)
        return false;
    tm t{};
    t.tm_year = f[0] - 1900;
    t.tm_mon = f[1] - 1;
    t.tm_mday = f[2];
    t.tm_hour = f[3];
    t.tm_min = f[4];
    t.tm_sec = f[5];
    t.tm_isdst = -1;
    tm check = t;
    time_t v = mktime(&check);
    // mktime moves a 31st of February on; such a date is not one.
    if (v == time_t(-1) || v < 0 || v > 0x7fffffff || check.tm_year != t.tm_year ||
        check.tm_mon != t.tm_mon || check.tm_mday != t.tm_mday || check.tm_hour != t.tm_hour ||
        check.tm_min != t.tm_min || f[5] < 0 || f[5] > 59)
        return false;
    out = int32_t(v);
    return true;
}

void cmd_send_sms(int, char** argv) {
    static MP_SmsOutbox o;
    memset(&o, 0, sizeof(o));
    o.index = -1;
    copy_arg(o.number, argv[2]);
    // A text that does not fit is refused, not cut: the message would go out short.
    if (strlen(argv[3]) >= sizeof o.content) {
        printf("Sms body longer than %zu bytes.\n", sizeof o.content - 1);
        return;
    }
    copy_arg(o.content, argv[3]);
    if (!sms_send_time(argv[4], o.send_time)) {
        printf("Bad sms date: %s, format: [year],[month],[day],[hour],[min],[sec] or seconds.\n",
               argv[4]);
        return;
    }
    printf("num:%s, cont:%s, time:%d\n", o.number, o.content, o.send_time);
    MP_SmsSendResp resp{0, 0};
    mobile_clnt.SendSmsMessage(&o, &resp, -1, nullptr);
    printf("Send sms message result is %d.\n", resp.result);
}

// Short argument lists have no usage here: they fall through to the top-level usage.
const CliCommand kSms[] = {
    {"get_conf", 0, nullptr,
     [](int, char**) { sms_request("{\"module\":\"message\",\"action\":0}"); }},
    {"set_conf", 2, nullptr, cmd_set_conf},
    {"send_sms", 3,
     "Usage: celltool send_sms [phone_num] [sms_body] [date]\nArguments:\n  phone_num             "
     "The destination phone number.\n  sms_body              The SMS content.\n  date           "
     "       The sms send date time.\n   - format: [year],[month],[day],[hour],[min],[sec]",
     cmd_send_sms},
    {"read_sms", 2, nullptr, cmd_read_sms},
    {"save_sms", 2, nullptr, cmd_save_sms},
    {"delet_sms", 2, nullptr, cmd_delet_sms},
    {"delete_sms", 2, nullptr, cmd_delet_sms},  // as the help spells it
    {"mark_sms", 1, nullptr, cmd_mark_sms},
    {"get_result", 0, nullptr,
     [](int, char**) { sms_request("{\"module\":\"message\",\"action\":7}"); }},
    {"new_sms_count", 0, nullptr,
     [](int, char**) { sms_request("{\"module\":\"message\",\"action\":8}"); }},
};

// ---- voice ----

void send_ussd(char** argv, const char* intro, const char* result_fmt) {
    printf(intro, argv[2]);
    MP_UssdMsg m;
    copy_arg(m.text, argv[2]);
    MP_Ret ret{0};
    mobile_clnt.SendUssdReq(&m, &ret, -1, nullptr);
    printf(result_fmt, ret.result);
}

void cmd_send_ussd_orig_req(int, char** argv) {
    send_ussd(argv, "Ussd Orig Request Content is : %s.\n",
              "Send Ussd Orig Request result value is %d.\n");
}

void cmd_send_ussd_answer_req(int, char** argv) {
    send_ussd(argv, "Ussd Answer Request Content is : %s.\n",
              "Send Ussd Answer Request result value is %d.\n");
}

void cmd_voice_call(int, char** argv) {
    MP_VoiceCall call;
    copy_arg(call.number, argv[2]);
    MP_Ret ret{0};
    mobile_clnt.StartVoiceCall(&call, &ret, -1, nullptr);
    printf("Start voice call result value is %d.\n", ret.result);
}

void cmd_start_dtmf(int, char** argv) {
    MP_Ret ret{0};
    mobile_clnt.StartVoiceDTMF(argv[2][0], &ret, -1, nullptr);
    printf("Start voice dtmf result value is %d.\n", ret.result);
}

void voice_ret(bool (CMobileClient::*m)(MP_Ret*, int, MP_CbParam*), const char* fmt) {
    MP_Ret ret{0};
    (mobile_clnt.*m)(&ret, -1, nullptr);
    printf(fmt, ret.result);
}

const CliCommand kVoice[] = {
    {"voice_call", 1,
     "Usage: celltool voice_call [phone_num]\nArguments:\n  phone_num             The phone "
     "number to dial.\n",
     cmd_voice_call},
    {"send_ussd_orig_req", 1,
     "Usage: celltool send_ussd_orig_req [req]\nArguments:\n  req              USSD Request "
     "content.\n",
     cmd_send_ussd_orig_req},
    {"send_ussd_answer_req", 1,
     "Usage: celltool send_ussd_answer_req [req]\nArguments:\n  req              USSD Request "
     "content.\n",
     cmd_send_ussd_answer_req},
    {"end_call", 0, nullptr,
     [](int, char**) {
         voice_ret(&CMobileClient::EndVoiceCall, "End voice call result value is %d.\n");
     }},
    {"start_dtmf", 1,
     "Usage: celltool start_dtmf [digit]\nArguments:\n  digit                 The DTMF digit.\n",
     cmd_start_dtmf},
    {"stop_dtmf", 0, nullptr,
     [](int, char**) {
         voice_ret(&CMobileClient::EndVoiceDTMF, "Stop voice dtmf result value is %d.\n");
     }},
};

}  // namespace

int sim_module_entry(int argc, char** argv) {
    return cli_entry("sim", print_sim_instruction, kSim, argc, argv);
}
int sms_module_entry(int argc, char** argv) {
    return cli_entry("sms", print_sms_instruction, kSms, argc, argv);
}
int voice_module_entry(int argc, char** argv) {
    return cli_entry("voice", print_voice_instruction, kVoice, argc, argv);
}
