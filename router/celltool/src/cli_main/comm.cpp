// The comm group: the mobile data service, the network and the modem.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli.h"
#include "common/device_path.h"
#include "common/file_replace.h"
#include "uci.h"

namespace {

using RetMember = bool (CMobileClient::*)(MP_Ret*, int, MP_CbParam*);
using IntMember = bool (CMobileClient::*)(int32_t*, int, MP_CbParam*);

void run_ret(RetMember m, const char* fmt) {
    MP_Ret ret{0};
    (mobile_clnt.*m)(&ret, -1, nullptr);
    printf(fmt, ret.result);
}

int32_t get_int(IntMember m) {
    int32_t v = 0;
    (mobile_clnt.*m)(&v, -1, nullptr);
    return v;
}

// A number argument as "%d"; one that does not read leaves 0.
int int_arg(const char* s) {
    int v = 0;
    sscanf(s, "%d", &v);
    return v;
}

// "on" in any case or exactly "1".
int switch_arg(const char* s) {
    return cli_word_is(s, "on") || strcmp(s, "1") == 0 ? 1 : 0;
}

// A name or network code that was not read has no value to show: an empty name or
// MCC 0 would read as the module's answer.
void read_failed() {
    printf("Receive message from mobile failed\n");
}

// ---- maintenance and the data store ----

void cmd_log_level(int, char** argv) {
    MP_Ret ret{1};
    mobile_clnt.ChangeLogLevel(int_arg(argv[2]), &ret, -1, nullptr);
    printf("Change log level result is %d.\n", ret.result);
}

void cmd_readata(int, char**) {
    MP_UserData data;
    memset(&data, 0, sizeof(data));
    MP_Ret ret{0};
    mobile_clnt.ReadData(&data, &ret, -1, nullptr);
    printf("Read data result is %d.\n", ret.result);
}

void cmd_writedata(int, char** argv) {
    MP_UserData data;
    memset(&data, 0, sizeof(data));
    data.permanent = 1;
    sscanf(argv[2], "%d", &data.permanent);
    sscanf(argv[3], "%511s", data.text);
    MP_Ret ret{0};
    mobile_clnt.WriteData(&data, &ret, -1, nullptr);
    printf("Write data result is %d.\n", ret.result);
}

// ---- status ----

void cmd_get_fail_reason(int, char**) {
    printf("The call fail reason is %s.\n",
           stat_text(fail_reason_text, 0, get_int(&CMobileClient::GetCallFailReason)));
}

void cmd_get_opr_name(int, char**) {
    MP_OperatorName n;
    memset(&n, 0, sizeof(n));
    if (!mobile_clnt.GetOperatorName(&n, -1, nullptr)) return read_failed();
    printf("The ISP name is %s.\n", plain_text(n.name, 32).c_str());
}

void cmd_get_reg_stat(int, char**) {
    MP_RegStat r{};
    mobile_clnt.GetRegStat(&r, -1, nullptr);
    printf("The registration state is %s.\n", stat_text(reg_stat_text, 1, r.reg_stat));
}

void cmd_get_conn_stat(int, char**) {
    printf("The connection status is %s.\n",
           stat_text(conn_stat_text, 1, get_int(&CMobileClient::GetConnState)));
}

void cmd_get_modem_conn_stat(int, char**) {
    printf("Modem connect stat is %s.\n",
           stat_text(conn_stat_text, 1, get_int(&CMobileClient::GetModemConnState)));
}

void cmd_get_modem_pref_net(int, char**) {
    printf("Modem preferred type is %s.\n",
           stat_text(pref_net_text, 1, get_int(&CMobileClient::GetModemPrefNetType)));
}

void cmd_get_pref_net(int, char**) {
    printf("The preferred type is %s.\n",
           stat_text(pref_net_text, 1, get_int(&CMobileClient::GetPrefNetType)));
}

void cmd_get_net_sel_mode(int, char**) {
    printf("The network sel mode is %s.\n",
           stat_text(net_sel_text, 1, get_int(&CMobileClient::GetNetSelMode)));
}

void cmd_get_modem_reg_stat(int, char**) {
    MP_RegStat r{};
    mobile_clnt.GetModemRegStat(&r, -1, nullptr);
    printf("The modem register stat is %s.\n", stat_text(reg_stat_text, 1, r.reg_stat));
}

void cmd_get_data_switch(int, char**) {
    printf("The data switch is %d.\n", get_int(&CMobileClient::GetDataSwitch));
}

void cmd_get_roam_switch(int, char**) {
    printf("The roam switch is %d.\n", get_int(&CMobileClient::GetRoamSwitch));
}

void cmd_get_modem_net_sel(int, char**) {
    MP_NetSel sel;
    memset(&sel, 0, sizeof(sel));
    if (!mobile_clnt.GetModemNetSel(&sel, -1, nullptr)) return read_failed();
    printf("The modem network selection type is %s.\n", stat_text(net_sel_text, 1, sel.mode));
    if (sel.mode == 1) printf("Selected network MCC and MNC is: %u, %u.\n", sel.mcc, sel.mnc);
}

void cmd_get_modem_mc(int, char**) {
    MP_MobileCode mc{0, 0};
    if (!mobile_clnt.GetModemMobileCode(&mc, -1, nullptr)) return read_failed();
    printf("The modem MCC and MNC is %u, %u.\n", mc.mcc, mc.mnc);
}

void cmd_get_mc(int, char**) {
    MP_MobileCode mc{0, 0};
    if (!mobile_clnt.GetMobileCode(&mc, -1, nullptr)) return read_failed();
    printf("The MCC and MNC is %u, %u.\n", mc.mcc, mc.mnc);
}

void cmd_get_roam_stat(int, char**) {
    printf("The roam status is %s.\n",
           stat_text(roam_stat_text, 1, get_int(&CMobileClient::GetRoamStat)));
}

void cmd_get_net_type(int, char**) {
    printf("The current net type is %s.\n",
           stat_text(net_type_text, 1, get_int(&CMobileClient::GetNetType)));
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

void cmd_get_modem_sig_lvl(int, char**) {
    printf("The modem signal level is %d.\n", get_int(&CMobileClient::GetModemSigLevel));
}

void cmd_get_pkt_stat(int, char**) {
    MP_PktStat st;
    memset(&st, 0, sizeof(st));
    mobile_clnt.GetPktStat(&st, -1, nullptr);
    printf("The packet statistic is RX: %llu, TX: %llu.\n", (unsigned long long)st.rx_bytes,
           (unsigned long long)st.tx_bytes);
}

// ---- settings and actions ----

void cmd_set_roam_switch(int, char** argv) {
    int on = switch_arg(argv[2]);
    printf("============comm_cli SetRoamSwitch roam:%d\r\n", on);
    MP_Ret ret{0};
    mobile_clnt.SetRoamSwitch(on, &ret, -1, nullptr);
    printf("Set roam switch to %d, result is %d.\n", on, ret.result);
}

void cmd_set_data_switch(int, char** argv) {
    int on = switch_arg(argv[2]);
    MP_Ret ret{0};
    mobile_clnt.SetDataSwitch(on, &ret, -1, nullptr);
    printf("Set data switch to %d, result is %d.\n", on, ret.result);
}

void cmd_del_prof(int, char** argv) {
    MP_Ret ret{0};
    mobile_clnt.DelProfile(atoi(argv[2]), &ret, -1, nullptr);
    printf("Delete profile result is %d.\n", ret.result);
}

void cmd_set_prof(int, char** argv) {
    int idx = atoi(argv[2]);
    MP_Ret ret{0};
    mobile_clnt.SetCurrProf(idx, &ret, -1, nullptr);
    printf("Set profile: %d, result is %d.\n", idx, ret.result);
}

void cmd_set_pref_net(int, char** argv) {
    MP_Ret ret{0};
    mobile_clnt.SetPrefNetType(int_arg(argv[2]), &ret, -1, nullptr);
    printf("Set preferred net type result is %d.\n", ret.result);
}

void cmd_set_mode(int, char** argv) {
    int mode = int_arg(argv[2]);
    MP_Ret ret{0};
    mobile_clnt.SetModemMode(mode, &ret, -1, nullptr);
    printf("Set modem mode: %d, result is %d.\n", mode, ret.result);
}

// ---- profiles ----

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

using AddMember = bool (CMobileClient::*)(const PROF_STRU*, MP_Ret*, int, MP_CbParam*);
using EditMember = bool (CMobileClient::*)(const PROF_STRU*, int, MP_Ret*, int, MP_CbParam*);

// A text that does not parse leaves the cleared profile, which the library refuses.
PROF_STRU parsed_profile(const char* text) {
    PROF_STRU p;
    memset(&p, 0, sizeof(p));
    ParseProfData(text, &p);
    return p;
}

void add_prof(char** argv, AddMember m, const char* fmt) {
    PROF_STRU p = parsed_profile(argv[2]);
    MP_Ret ret{0};
    (mobile_clnt.*m)(&p, &ret, -1, nullptr);
    printf(fmt, ret.result);
}

void edit_prof(char** argv, EditMember m, const char* fmt) {
    int index = atoi(argv[2]);
    PROF_STRU p = parsed_profile(argv[3]);
    MP_Ret ret{0};
    (mobile_clnt.*m)(&p, index, &ret, -1, nullptr);
    printf(fmt, index, ret.result);
}

// ---- network and band selection, scans ----

void cmd_set_net_sel(int, char** argv) {
    MP_NetSel sel;
    memset(&sel, 0, sizeof(sel));
    MP_Ret ret{0};
    // Read wider than the fields, so that a number they cannot hold is refused
    // unsent rather than kept by its low bits (MCC 4294967297 would read 1).
    long long mode = 0;
    unsigned long long mcc = 0, mnc = 0;
    sscanf(argv[2], "%lld", &mode);
    if (mode == 1) sscanf(argv[3], "%llu,%llu", &mcc, &mnc);
    if (mode < INT32_MIN || mode > INT32_MAX || mcc > UINT32_MAX || mnc > UINT32_MAX) {
        ret.result = MP_RET_BAD_INPUT;
    } else {
        sel.mode = int32_t(mode);
        sel.mcc = uint32_t(mcc);
        sel.mnc = uint32_t(mnc);
        mobile_clnt.SetNetSel(&sel, &ret, -1, nullptr);
    }
    printf("Set network selection result is %d.\n", ret.result);
}

void cmd_scan_net(int, char**) {
    static MP_NetInfo net;
    memset(&net, 0, sizeof(net));
    mobile_clnt.GetAvailableNet(&net, -1, nullptr);
    printf("Now start mobile network scanning.\n");
}

void cmd_get_net_sel_stat(int, char**) {
    printf("Network selection state is %d.\n", get_int(&CMobileClient::GetNetSelStat));
}

const char* net_status_word(int s) {
    switch (s) {
        case 1:
            return "available";
        case 2:
            return "current";
        case 3:
            return "forbidden";
        default:
            return "unknown";
    }
}

void cmd_get_scan_ret(int, char**) {
    static MP_NetInfo net;
    memset(&net, 0, sizeof(net));
    mobile_clnt.GetAvailableNet(&net, -1, nullptr);
    if (net.scan_state == MP_SCAN_RUNNING)
        printf("Network is scanning now.\n");
    else if (net.count == 0)
        printf("Found no network.\n");
    int count = net.count > MP_NET_ENTRY_MAX ? MP_NET_ENTRY_MAX : net.count;
    std::string file;
    for (int i = 0; i < count; ++i) {
        const MP_NetEntry& e = net.entry[i];
        // Whole lines: the name (at most 31 characters, escaped) is the only part that
        // can be long, and the codes and status after it are what readers of the file
        // parse.
        const std::string name = plain_text(e.name, 31);
        const std::string codes = "," + std::to_string(e.mcc) + "," + std::to_string(e.mnc) + ",";
        const std::string stored = name + codes + net_status_word(e.status);
        printf("%s", (name + codes + std::to_string(e.status)).c_str());
        file += stored + "\n";
        printf("scan_ret:%s\r\n", stored.c_str());
    }
    // In the world-writable /tmp: a new file of our own renamed over the name, never
    // written through a link or into a file someone else put there.
    if (!common::replace_file_by_own_temp(device_path("/tmp/network_scan_ret"), file, 0644))
        perror("network_scan_ret");
}

void cmd_set_cur_access_mode(int argc, char** argv) {
    const char* value = nullptr;
    if (argc >= 3) {
        if (strcmp(argv[2], "Wireless") == 0)
            value = "Wireless Router";
        else if (strcmp(argv[2], "4G/5G") == 0)
            value = "4G/5G Router";
        else if (strcmp(argv[2], "NULL") == 0)
            value = "NULL";
    }
    if (!value) {
        printf("set_cur_access_mode, erro params!\n");
        return;
    }
    mobile_set_current_access_mode(value);
}

const char kSetBandSelectUsage[] =
    "Usage: celltool set_band_select [band_mask]\nArguments:\n  band_mask              LTE band "
    "HEX mask.\n  eg: 0x1(1<<0): band1; 0x80(1<<7): band8; 0x84: band3|band8 \n";

// A band mask as hex digits, with or without "0x": at most 16 and nothing after them.
bool band_mask_of(const char* text, unsigned long long& mask) {
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    size_t n = strlen(text);
    if (n == 0 || n > 16 || strspn(text, "0123456789abcdefABCDEF") != n) return false;
    mask = strtoull(text, nullptr, 16);
    return true;
}

void cmd_set_band_select(int, char** argv) {
    unsigned long long mask = 0;
    // An unread mask would be sent as 0, which lifts every band lock.
    if (!band_mask_of(argv[2], mask)) {
        fputs(kSetBandSelectUsage, stdout);
        return;
    }
    MP_BandSel sel;
    memset(&sel, 0, sizeof(sel));
    mp_band_sel_set_lte_mask(sel, mask);
    MP_Ret ret{0};
    mobile_clnt.SetBandSelect(&sel, &ret, -1, nullptr);
    printf("set_band_select ret:%d\n", ret.result);
}

void cmd_get_band_select(int, char**) {
    MP_BandSel b;
    memset(&b, 0, sizeof(b));
    mobile_clnt.GetBandSelect(&b, -1, nullptr);
    printf("get_band_select:0x%llx\n", (unsigned long long)mp_band_sel_lte_mask(b));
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
        case MP_SCAN_RUNNING:
            printf("Band is scanning now.\n");
            break;
        case MP_SCAN_FAILED:
            printf("Band scan failed\n");
            break;
        case MP_SCAN_DONE:
            printf("band_searched_mask = %llx\n", (unsigned long long)b.searched_mask);
            printf("pref band = %llx\n", (unsigned long long)b.pref_mask);
            printf("isp is %s\n", plain_text(b.operator_name, 32).c_str());
            printf("mcc mnc is (%d, %d)\n", b.mcc, b.mnc);
            break;
        default:
            printf("other stat");
            break;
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

void cmd_get_sig_lvl(int, char**) {
    printf("The signal level is %d.\n", get_int(&CMobileClient::GetSigLevel));
}

// ---- raw AT command and radio information ----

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

// The refresh commands print their own word; what the records hold is the service's.
template <typename Rec>
void refresh(bool (CMobileClient::*m)(Rec*, int, MP_CbParam*), const char* word) {
    static Rec rec;
    memset(&rec, 0, sizeof(rec));
    (mobile_clnt.*m)(&rec, -1, nullptr);
    printf("[%s].\n", word);
}

const char kSetNetSelUsage[] =
    "Usage: celltool set_net_sel [sel_type] [mcc,mnc]\nArguments:\n  sel_type              Network "
    "selection type.\n   - 0: Automatic; 1: Manual\n  mcc, mnc              Mobile country / "
    "network code.\n   - Only available when sel_type set to Manual\n";

#define PROF_STR_USAGE                                                                            \
    "  prof_str              The profile data string.\n   format: "                               \
    ",[pkg_name],[prof_name],[ip_ver],[apn_type],[apn_name],[usr],[psw],[auth_type]\n   - "       \
    "pkg_name:  The package name, e.g. CMCC (4G)\n   - prof_name: The profile name, e.g. CMCC\n " \
    "  - ip_ver:    0: IPv4; 1: IPv6; 2: IPv4 & IPv6\n   - apn_type:  0: Static; 1: Dynamic\n   " \
    "- apn_name:  The APN name, e.g. 3gnet\n   - usr/psw:   The authentication username and "     \
    "password\n   - auth_type: 0: NONE; 1: PAP; 2: CHAP\n"
#define EDIT_PROF_USAGE(cmd)                                             \
    "Usage: celltool " cmd                                               \
    " [prof_index] [prof_str]\nArguments:\n  prof_index            The " \
    "index of profile to edit.\n" PROF_STR_USAGE

const CliCommand kComm[] = {
    // maintenance and the data store
    {"log_level", 1, "Usage: celltool log_level [level(0~5)]\n", cmd_log_level},
    {"exit", 0, nullptr,
     [](int, char**) { run_ret(&CMobileClient::ExitProcess, "Exit process result is %d.\n"); }},
    {"readata", 0, nullptr, cmd_readata},
    {"writedata", 2, "Usage: celltool writedata [permenent(0/1)] [string]\n", cmd_writedata},
    {"savedata", 0, nullptr,
     [](int, char**) { run_ret(&CMobileClient::SaveDataToFlash, "Save data result is %d.\n"); }},
    {"loaddata", 0, nullptr,
     [](int, char**) { run_ret(&CMobileClient::LoadDataFromFlash, "Load data  result is %d.\n"); }},
    {"resetdata", 0, nullptr,
     [](int, char**) { run_ret(&CMobileClient::ResetDataInFlash, "Reset data result is %d.\n"); }},
    // status
    {"get_fail_reason", 0, nullptr, cmd_get_fail_reason},
    {"get_opr_name", 0, nullptr, cmd_get_opr_name},
    {"get_reg_stat", 0, nullptr, cmd_get_reg_stat},
    {"get_conn_stat", 0, nullptr, cmd_get_conn_stat},
    {"get_modem_conn_stat", 0, nullptr, cmd_get_modem_conn_stat},
    {"get_modem_pref_net", 0, nullptr, cmd_get_modem_pref_net},
    {"get_pref_net", 0, nullptr, cmd_get_pref_net},
    {"get_net_sel_mode", 0, nullptr, cmd_get_net_sel_mode},
    {"get_modem_reg_stat", 0, nullptr, cmd_get_modem_reg_stat},
    {"get_data_switch", 0, nullptr, cmd_get_data_switch},
    {"get_roam_switch", 0, nullptr, cmd_get_roam_switch},
    {"get_modem_net_sel", 0, nullptr, cmd_get_modem_net_sel},
    {"get_modem_mc", 0, nullptr, cmd_get_modem_mc},
    {"get_mc", 0, nullptr, cmd_get_mc},
    {"get_roam_stat", 0, nullptr, cmd_get_roam_stat},
    {"get_net_type", 0, nullptr, cmd_get_net_type},
    {"get_rt_param", 0, nullptr, cmd_get_rt_param},
    {"get_modem_sig_lvl", 0, nullptr, cmd_get_modem_sig_lvl},
    {"get_pkt_stat", 0, nullptr, cmd_get_pkt_stat},
    // settings and actions
    {"abort_net_scan", 0, nullptr,
     [](int, char**) {
         run_ret(&CMobileClient::AbortScanNet, "Abort network scanning result is %d.\n");
     }},
    {"set_roam_switch", 1,
     "Usage: celltool set_roam_switch [roam_switch]\nArguments:\n  roam_switch           Switch "
     "status, 1: On, 0: Off.\n",
     cmd_set_roam_switch},
    {"set_data_switch", 1,
     "Usage: celltool set_data_switch [data_switch]\nArguments:\n  data_switch           Switch "
     "status, 1: On, 0: Off.\n",
     cmd_set_data_switch},
    {"del_prof", 1,
     "Usage: celltool del_prof [prof_index]\nArguments:\n  prof_index            Index of profile "
     "to delete.\n",
     cmd_del_prof},
    {"set_prof", 1,
     "Usage: celltool set_prof [prof_index]\nArguments:\n  prof_index            Index of profile "
     "to use now.\n",
     cmd_set_prof},
    {"set_pref_net", 1,
     "Usage: celltool set_pref_net [pref_net]\nArguments:\n  pref_net              Preferred "
     "network type.\n   - 1: 3G Only   - 2: 4G Only   - 3: 4G Preferred (Automatic)   - 4: 5G "
     "Only   - 5: 5G Preferred (Automatic)",
     cmd_set_pref_net},
    {"set_mode", 1,
     "Usage: celltool set_mode [modem_mode]\nArguments:\n  modem_mode            The modem "
     "mode.\n   - 0: On, 1: Off, 2: FTM (not support), 3: Shutdown.\n",
     cmd_set_mode},
    // profiles
    {"get_all_stat", 0, nullptr, cmd_get_all_stat},
    {"get_prof_list", 0, nullptr, cmd_get_prof_list},
    {"add_prof", 1, "Usage: celltool add_prof [prof_str]\nArguments:\n" PROF_STR_USAGE,
     [](int, char** argv) {
         add_prof(argv, &CMobileClient::AddProfile, "Add profile result is %d.\n");
     }},
    {"add_prof_wzd", 1, "Usage: celltool add_prof_wzd [prof_str]\nArguments:\n" PROF_STR_USAGE,
     [](int, char** argv) {
         add_prof(argv, &CMobileClient::AddProfileWzd, "Add profile wzd result is %d.\n");
     }},
    {"edit_prof", 2, EDIT_PROF_USAGE("edit_prof"),
     [](int, char** argv) {
         edit_prof(argv, &CMobileClient::EditProfile, "Edit profile %d result is %d.\n");
     }},
    {"edit_prof_wzd", 2, EDIT_PROF_USAGE("edit_prof_wzd"),
     [](int, char** argv) {
         edit_prof(argv, &CMobileClient::EditProfileWzd, "Edit profile wzd %d result is %d.\n");
     }},
    // network and band selection, scans
    {"set_net_sel", 2, kSetNetSelUsage, cmd_set_net_sel},
    {"scan_net", 0, nullptr, cmd_scan_net},
    {"get_net_sel_stat", 0, nullptr, cmd_get_net_sel_stat},
    {"get_scan_ret", 0, nullptr, cmd_get_scan_ret},
    {"conn_backhaul", 0, nullptr,
     [](int, char**) {
         run_ret(&CMobileClient::ConnectBackHaul, "Connect backhaul result is %d.\n");
     }},
    {"disconn_backhaul", 0, nullptr,
     [](int, char**) {
         run_ret(&CMobileClient::DisconnectBackHaul, "Disconnect backhaul result is %d.\n");
     }},
    {"set_cur_access_mode", 0, nullptr, cmd_set_cur_access_mode},
    {"update_backhaul", 0, nullptr,
     [](int, char**) {
         run_ret(&CMobileClient::UpdateBackHaul, "Update backhaul result is %d.\n");
     }},
    {"reload_isp", 0, nullptr,
     [](int, char**) {
         run_ret(&CMobileClient::ReloadIspFile, "Reload isp profile result is %d.\n");
     }},
    {"set_band_select", 1, kSetBandSelectUsage, cmd_set_band_select},
    {"get_band_select", 0, nullptr, cmd_get_band_select},
    {"scan_band", 0, nullptr, cmd_scan_band},
    {"get_band_scan_ret", 0, nullptr, cmd_get_band_scan_ret},
    {"abort_band_scan", 0, nullptr, cmd_abort_band_scan},
    {"set_rat_band_auto", 0, nullptr,
     [](int, char**) {
         run_ret(&CMobileClient::SetRatBandAuto, "set rat and band auto result is %d.\n");
     }},
    {"get_modem_ca_band_info", 0, nullptr, cmd_get_modem_ca_band_info},
    {"get_sig_lvl", 0, nullptr, cmd_get_sig_lvl},
    // raw AT command and radio information
    {"-c", 1, "error: need atcmd.\n", cmd_raw_at},
    {"get_rf_sig_info", 0, nullptr,
     [](int, char**) { refresh(&CMobileClient::GetRfSigInfo, "get_rf_sig_info"); }},
    {"get_rf_band_info", 0, nullptr,
     [](int, char**) { refresh(&CMobileClient::GetRfBandInfo, "get_rf_band_info"); }},
    {"update_rf_ca_info", 0, nullptr,
     [](int, char**) { refresh(&CMobileClient::UpdateRfCAInfo, "update_rf_ca_info"); }},
    {"get_modem_sig_info", 0, nullptr,
     [](int, char**) { refresh(&CMobileClient::GetModemSigInfo, "get_modem_sig_info"); }},
    {"get_modem_rf_band_info", 0, nullptr,
     [](int, char**) { refresh(&CMobileClient::GetModemRfBandInfo, "get_modem_rf_band_info"); }},
    {"get_modem_cell_location_info", 0, nullptr,
     [](int, char**) {
         refresh(&CMobileClient::GetModemCellLocationInfo, "get_modem_cell_location_info");
     }},
    {"get_modem_lte_cphy_ca_info", 0, nullptr,
     [](int, char**) {
         refresh(&CMobileClient::GetModemLTECPhyCAInfo, "get_modem_lte_cphy_ca_info");
     }},
};

}  // namespace

int mobile_set_current_access_mode(const char* value) {
    uci_context* ctx = uci_alloc_context();
    if (!ctx) return -1;
    // Each step can fail; the stand-in, like libuci, commits by rename, so a failed
    // step leaves the package file whole.
    char path[] = "sysmode.sysmode.current_access_mode";
    uci_ptr ptr{};
    uci_package* pkg = nullptr;
    bool ok = uci_set_confdir(ctx, "/etc/config") == UCI_OK &&
              uci_load(ctx, "sysmode", &pkg) == UCI_OK &&
              uci_lookup_ptr(ctx, &ptr, path, true) == UCI_OK;
    if (ok) {
        ptr.value = value;
        ok = uci_set(ctx, &ptr) == UCI_OK && uci_commit(ctx, &ptr.p, false) == UCI_OK;
    }
    uci_free_context(ctx);
    if (!ok) return -1;
    printf("mobile_set_current_access_mode uci OK, uciPtr.value:%s \r\n", value);
    return 0;
}

int comm_module_entry(int argc, char** argv) {
    return cli_entry("comm", print_comm_instruction, kComm, argc, argv);
}
