// The commands of the sim, sms and voice groups.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli.h"

namespace {

// ---- sim ----

void cmd_get_sim_stat(int, char**) {
    MP_SimStatus st{};
    mobile_clnt.GetSimStatus(&st, -1, nullptr);
    printf("The sim card status is %s, pin status is %s.\n",
           stat_text(card_stat_text, 2, st.card_status), stat_text(pin_stat_text, 1, st.pin_status));
}

void sim_lock(char** argv, uint8_t enable, const char* fmt) {
    MP_SimLock lock;
    memset(&lock, 0, sizeof(lock));
    lock.enable = enable;
    copy_arg(lock.pin, argv[2]);
    MP_Ret ret{0};
    mobile_clnt.SetSimLock(&lock, &ret, -1, nullptr);
    printf(fmt, ret.result);
}

void cmd_lock_sim(int, char** argv) { sim_lock(argv, 1, "Lock sim card result value is %d.\n"); }
void cmd_unlock_sim(int, char** argv) { sim_lock(argv, 0, "Unlock sim card return value is %d.\n"); }

void cmd_enter_pin(int, char** argv) {
    char pin[9];
    copy_arg(pin, argv[2]);
    MP_Ret ret{0};
    mobile_clnt.EnterPin(pin, &ret, -1, nullptr);
    printf("Enter pin result value is %d.\n", ret.result);
}

void cmd_change_pin(int, char** argv) {
    MP_ChangePin c;
    copy_arg(c.old_pin, argv[2]);
    copy_arg(c.new_pin, argv[3]);
    MP_Ret ret{0};
    mobile_clnt.ChangePin(&c, &ret, -1, nullptr);
    printf("Change sim card pin result value is %d.\n", ret.result);
}

void cmd_enter_puk(int, char** argv) {
    MP_SimPuk p;
    copy_arg(p.puk, argv[2]);
    copy_arg(p.new_pin, argv[3]);
    MP_Ret ret{0};
    mobile_clnt.EnterPuk(&p, &ret, -1, nullptr);
    printf("Enter puk return value is %d.\n", ret.result);
}

const CliCommand kSim[] = {
    {"get_sim_stat", 0, nullptr, cmd_get_sim_stat},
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
};

// ---- sms ----

void cmd_send_sms(int, char** argv) {
    static MP_SmsOutbox o;
    memset(&o, 0, sizeof(o));
    o.index = -1;
    copy_arg(o.number, argv[2]);
    copy_arg(o.content, argv[3]);
    o.send_time = int32_t(strtoul(argv[4], nullptr, 10));
    printf("num:%s, cont:%s, time:%d\n", o.number, o.content, o.send_time);
    MP_SmsSendResp resp{0, 0};
    mobile_clnt.SendSmsMessage(&o, &resp, -1, nullptr);
    printf("Send sms message result is %d.\n", resp.result);
}

const CliCommand kSms[] = {
    {"send_sms", 3,
     "Usage: celltool send_sms [phone_num] [sms_body] [date]\nArguments:\n  phone_num             "
     "The destination phone number.\n  sms_body              The SMS content.\n  date           "
     "       The sms send date time.\n   - format: [year],[month],[day],[hour],[min],[sec]",
     cmd_send_sms},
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

const CliCommand kVoice[] = {
    {"send_ussd_orig_req", 1,
     "Usage: celltool send_ussd_orig_req [req]\nArguments:\n  req              USSD Request "
     "content.\n",
     cmd_send_ussd_orig_req},
    {"send_ussd_answer_req", 1,
     "Usage: celltool send_ussd_answer_req [req]\nArguments:\n  req              USSD Request "
     "content.\n",
     cmd_send_ussd_answer_req},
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
