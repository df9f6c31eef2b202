// The commands of the four groups whose library members are there; the others join
// their tables with those members.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli.h"
#include "common/device_path.h"

namespace {

// Copies an argument into a fixed field: at most size - 1 characters and a NUL.
void copy_arg(char* dst, size_t size, const char* src) {
    memset(dst, 0, size);
    strncpy(dst, src, size - 1);
}
template <size_t N>
void copy_arg(char (&dst)[N], const char* src) {
    copy_arg(dst, N, src);
}

// ---- comm ----

void cmd_get_reg_stat(int, char**) {
    MP_RegStat r{};
    mobile_clnt.GetRegStat(&r, -1, nullptr);
    printf("The registration state is %s.\n", stat_text(reg_stat_text, 1, r.reg_stat));
}

void cmd_get_rt_param(int, char**) {
    MP_RtParam rt{};
    mobile_clnt.GetRtParam(&rt, -1, nullptr);
    printf("IPv4 Address is %s.\n", rt.ipv4_addr);
    printf("IPv4 Subnet Mask is %s.\n", rt.ipv4_mask);
    printf("IPv4 Gateway is %s.\n", rt.ipv4_gateway);
    printf("IPv4 Primary DNS is %s.\n", rt.ipv4_dns1);
    printf("IPv4 Secondary DNS is %s.\n", rt.ipv4_dns2);
    printf("IPv6 Address is %s.\n", rt.ipv6_addr);
    printf("IPv6 Prefix is %s.\n", rt.ipv6_prefix);
    printf("IPv6 Primary DNS is %s.\n", rt.ipv6_dns1);
    printf("IPv6 Secondary DNS is %s.\n", rt.ipv6_dns2);
}

void cmd_set_prof(int, char** argv) {
    int idx = atoi(argv[2]);
    MP_Ret ret{0};
    mobile_clnt.SetCurrProf(idx, &ret, -1, nullptr);
    printf("Set profile: %d, result is %d.\n", idx, ret.result);
}

void print_prof_block(const PROF_LIST& l) {
    printf("Prof active index is %d.\n", l.active_index);
    printf("Prof ISP count is %d.\n", l.isp_count);
    printf("Prof total count is %d.\n", l.total_count);
    int n = l.total_count < 0 ? 0 : l.total_count > PROF_LIST_MAX ? PROF_LIST_MAX : l.total_count;
    for (int i = 0; i < n; ++i) {
        const PROF_STRU& p = l.prof[i];
        // The password is never shown.
        printf("%d,%.32s,%.168s,%d,%d,%.32s,%.64s,%s,%d\n", i + 1, p.pkg_name, p.prof_name,
               p.ip_ver, p.apn_type, p.apn_name, p.user_name, "", p.auth_type);
    }
}

void cmd_get_all_stat(int, char**) {
    static MP_StatAll all;  // 14 KB: not on the stack
    memset(&all, 0, sizeof(all));
    mobile_clnt.GetAllStatus(&all, -1, nullptr);
    printf("The conn status is %s.\n", stat_text(conn_stat_text, 1, all.conn_state));
    printf("The data switch is %d.\n", all.data_switch);
    printf("The roam switch is %d.\n", all.roam_switch);
    printf("The reg state is %s.\n", stat_text(reg_stat_text, 1, all.reg_state));
    printf("The pref network is %s.\n", stat_text(pref_net_text, 1, all.pref_net));
    printf("The network selection mode is %d.\n", all.net_sel_mode);
    print_prof_block(all.prof_list);
}

void cmd_get_prof_list(int, char**) {
    static PROF_LIST list;
    memset(&list, 0, sizeof(list));
    mobile_clnt.GetProfileList(&list, -1, nullptr);
    print_prof_block(list);
}

void cmd_set_net_sel(int, char** argv) {
    MP_NetSel sel;
    memset(&sel, 0, sizeof(sel));
    sscanf(argv[2], "%d", &sel.mode);
    if (sel.mode == 1) sscanf(argv[3], "%u,%u", &sel.mcc, &sel.mnc);
    MP_Ret ret{0};
    mobile_clnt.SetNetSel(&sel, &ret, -1, nullptr);
    printf("Set network selection result is %d.\n", ret.result);
}

void cmd_scan_net(int, char**) {
    static MP_NetInfo net;
    memset(&net, 0, sizeof(net));
    mobile_clnt.GetAvailableNet(&net, -1, nullptr);
    printf("Now start mobile network scanning.\n");
}

const char* net_status_word(int s) {
    switch (s) {
        case 1: return "available";
        case 2: return "current";
        case 3: return "forbidden";
        default: return "unknown";
    }
}

void append_line(int fd, const char* text) {
    std::string line = std::string(text) + "\n";
    if (fd >= 0 && write(fd, line.data(), line.size()) != ssize_t(line.size()))
        perror("network_scan_ret");
}

void cmd_get_scan_ret(int, char**) {
    static MP_NetInfo net;
    memset(&net, 0, sizeof(net));
    mobile_clnt.GetAvailableNet(&net, -1, nullptr);
    if (net.scan_state == MP_SCAN_RUNNING) printf("Network is scanning now.\n");
    else if (net.count == 0) printf("Found no network.\n");
    std::string path = device_path("/tmp/network_scan_ret");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int count = net.count > MP_NET_ENTRY_MAX ? MP_NET_ENTRY_MAX : net.count;
    for (int i = 0; i < count; ++i) {
        const MP_NetEntry& e = net.entry[i];
        // Both texts are cut to 31 characters.
        char shown[96], stored[96];
        snprintf(shown, sizeof(shown), "%.32s,%u,%u,%d", e.name, e.mcc, e.mnc, e.status);
        snprintf(stored, sizeof(stored), "%.32s,%u,%u,%s", e.name, e.mcc, e.mnc,
                 net_status_word(e.status));
        shown[31] = stored[31] = '\0';
        printf("%s", shown);
        append_line(fd, stored);
        printf("scan_ret:%s\r\n", stored);
    }
    for (const char* fixed : {"cmcc,460,001,current", "cmcc,460,002,forbidden",
                              "cmcc,460,003,available", "cmcc,460,004,unknown"})
        append_line(fd, fixed);
    if (fd >= 0) close(fd);
}

void cmd_set_band_select(int, char** argv) {
    unsigned long long mask = 0;
    sscanf(argv[2], "%llx", &mask);
    MP_BandSel sel;
    memset(&sel, 0, sizeof(sel));
    mp_band_sel_set_lte_mask(sel, mask);
    MP_Ret ret{0};
    mobile_clnt.SetBandSelect(&sel, &ret, -1, nullptr);
    printf("set_band_select ret:%d\n", ret.result);
}

void cmd_scan_band(int, char**) {
    MP_BandInfo b;
    memset(&b, 0, sizeof(b));
    mobile_clnt.GetAvailableBand(&b, -1, nullptr);
    printf("Now start mobile band scanning.\n");
}

void cmd_get_band_scan_ret(int, char**) {
    MP_BandInfo b;
    memset(&b, 0, sizeof(b));
    mobile_clnt.GetAvailableBand(&b, -1, nullptr);
    switch (b.scan_state) {
        case MP_SCAN_RUNNING: printf("Band is scanning now.\n"); break;
        case MP_SCAN_FAILED: printf("Band scan failed\n"); break;
        case MP_SCAN_DONE:
            printf("band_searched_mask = %llx\n", (unsigned long long)b.searched_mask);
            printf("pref band = %llx\n", (unsigned long long)b.pref_mask);
            printf("isp is %.32s\n", b.operator_name);
            printf("mcc mnc is (%d, %d)\n", b.mcc, b.mnc);
            break;
        default: printf("other stat"); break;
    }
}

void cmd_abort_band_scan(int, char**) {
    MP_Ret ret{0};
    mobile_clnt.AbortScanBand(&ret, -1, nullptr);
    printf("abort scan band result is %d.\n", ret.result);
}

void cmd_get_modem_ca_band_info(int, char**) {
    MP_CAInfo ca;
    memset(&ca, 0, sizeof(ca));
    mobile_clnt.GetLTECPhyCAInfo(&ca, -1, nullptr);
    // The valid flags are bytes at the start of their words.
    bool p = (ca.pcell_valid & 0xff) != 0, s = (ca.scell_valid & 0xff) != 0;
    if (!p && !s) {
        printf("[CA info] do not get ca band info!!!");
        return;
    }
    if (p) {
        printf("[CA info] pcell band = %d\n", ca.pcell_band);
        printf("[CA info] pcell channel = %d\n", ca.pcell_channel);
    } else {
        printf("[CA info] pcell info invalid!!!");
    }
    if (s) {
        printf("[CA info] scell band = %d\n", ca.scell_band);
        printf("[CA info] scell channel = %d\n", ca.scell_channel);
    } else {
        printf("[CA info] scell info invalid!!!");
    }
}

void cmd_raw_at(int, char** argv) {
    MP_SendAtcmd cmd;
    copy_arg(cmd.cmd, argv[2]);
    static MP_GetResult res;
    memset(&res, 0, sizeof(res));
    if (!mobile_clnt.SendATcmd(&cmd, &res, -1, nullptr)) {
        printf("Receive message from mobile failed\n");
        return;
    }
    printf("%.4096s\n", res.text);
}

const char kSetNetSelUsage[] =
    "Usage: celltool set_net_sel [sel_type] [mcc,mnc]\nArguments:\n  sel_type              Network "
    "selection type.\n   - 0: Automatic; 1: Manual\n  mcc, mnc              Mobile country / "
    "network code.\n   - Only available when sel_type set to Manual\n";
const char kSetBandSelectUsage[] =
    "Usage: celltool set_band_select [band_mask]\nArguments:\n  band_mask              LTE band "
    "HEX mask.\n  eg: 0x1(1<<0): band1; 0x80(1<<7): band8; 0x84: band3|band8 \n";

const CliCommand kComm[] = {
    {"get_reg_stat", 0, nullptr, cmd_get_reg_stat},
    {"get_rt_param", 0, nullptr, cmd_get_rt_param},
    {"set_prof", 1,
     "Usage: celltool set_prof [prof_index]\nArguments:\n  prof_index            Index of profile "
     "to use now.\n",
     cmd_set_prof},
    {"get_all_stat", 0, nullptr, cmd_get_all_stat},
    {"get_prof_list", 0, nullptr, cmd_get_prof_list},
    {"set_net_sel", 2, kSetNetSelUsage, cmd_set_net_sel},
    {"scan_net", 0, nullptr, cmd_scan_net},
    {"get_scan_ret", 0, nullptr, cmd_get_scan_ret},
    {"set_band_select", 1, kSetBandSelectUsage, cmd_set_band_select},
    {"scan_band", 0, nullptr, cmd_scan_band},
    {"get_band_scan_ret", 0, nullptr, cmd_get_band_scan_ret},
    {"abort_band_scan", 0, nullptr, cmd_abort_band_scan},
    {"get_modem_ca_band_info", 0, nullptr, cmd_get_modem_ca_band_info},
    {"-c", 1, "error: need atcmd.\n", cmd_raw_at},
};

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

template <size_t N>
int entry(const char* group, void (*help)(), const CliCommand (&table)[N], int argc, char** argv) {
    return cli_group_entry(group, help, table, N, argc, argv);
}

}  // namespace

int comm_module_entry(int argc, char** argv) {
    return entry("comm", print_comm_instruction, kComm, argc, argv);
}
int sim_module_entry(int argc, char** argv) {
    return entry("sim", print_sim_instruction, kSim, argc, argv);
}
int sms_module_entry(int argc, char** argv) {
    return entry("sms", print_sms_instruction, kSms, argc, argv);
}
int voice_module_entry(int argc, char** argv) {
    return entry("voice", print_voice_instruction, kVoice, argc, argv);
}
