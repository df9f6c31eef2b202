// The VLAN dial, hang-up and listing: the recorded argument lists are the contract.
#include "vlan_rig.h"

namespace {

const Lines kUpCid2 = {
    "ifconfig usb0 10.1.1.1 up",
    "vconfig add usb0 200",
    "ifconfig usb0.200 up",
    "brctl addbr br1",
    "ip addr flush dev br1",
    "brctl addif br1 usb0.200",
    "ifconfig br1 192.168.2.1 up",
    "killall dnsmasq",
    "killall -9 dnsmasq",
    "dnsmasq --no-resolv --no-poll --conf-file=/var/run/dnsmasq.conf",
    "ip rule add dev br1 table 101",
    "ip route add default dev seth_lte1 table 101",
    "ip rule add dev seth_lte1 table 1001",
    "ip route add default dev br1 table 1001",
    "iptables -t nat -A POSTROUTING -o seth_lte1 -j MASQUERADE",
    "iptables -t nat -A PREROUTING -i br1 -p udp --dport 53 -j DNAT --to 10.0.0.250",
    "iptables -t nat -A PREROUTING -i br1 -p tcp --dport 53 -j DNAT --to 10.0.0.250",
};

TEST_F(VlanDial, Ipv4ContextOnItsVlanAndBack) {
    ASSERT_EQ(dial(2), 0);
    EXPECT_EQ(argv(), kUpCid2);
    EXPECT_EQ(sent(), (Lines{"AT+CGDCONT?", "AT+CGDATA=\"M-ETHER\",2", "AT+CGDCONT?",
                             "AT+CGCONTRDP=2", "AT+CGCONTRDP=2"}));
    EXPECT_EQ(read("/var/run/dnsmasq.conf"),
              "interface=br1\ndhcp-range=192.168.2.20,192.168.2.40,10h\n");
    EXPECT_EQ(read("/etc/resolv.conf"), "nameserver 10.0.0.250\n");
    EXPECT_TRUE(std::filesystem::is_directory(root_ + "/var/lib/misc"));
    EXPECT_EQ(std::filesystem::status(root_ + "/var/lib/misc").permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_EQ(read("/proc/sys/net/ipv4/ip_forward"), "1\n");
    vlan_pdn_record r = rec(2);
    EXPECT_EQ(r.ipv4_up, 1);
    EXPECT_EQ(r.ipv6_up, 0);
    EXPECT_STREQ(r.bridge_name, "br1");
    EXPECT_STREQ(r.vlan_name, "usb0.200");
    EXPECT_STREQ(r.wan_name, "seth_lte1");
    EXPECT_EQ(listing(),
              "\r\n+KZRNDIS: 1,2,\"10.0.0.3\",\"10.0.0.250\",\"10.0.0.251\",1\r\n\r\nOK\r\n");
    // already up
    EXPECT_EQ(zor_at_set_vlan_up_rndis(2), 1);

    argv();
    sent();
    ASSERT_EQ(zor_set_vlan_down_with_cid(2), 0);
    EXPECT_EQ(sent(), (Lines{"AT+CGACT=0,2"}));
    EXPECT_EQ(argv(),
              (Lines{
                  "iptables -t nat -D PREROUTING -i br1 -p udp --dport 53 -j DNAT --to 10.0.0.250",
                  "iptables -t nat -D PREROUTING -i br1 -p tcp --dport 53 -j DNAT --to 10.0.0.250",
                  "brctl delif br1 usb0.200",
                  "ifconfig br1 down",
                  "brctl delbr br1",
                  "vconfig rem usb0.200",
                  "ip rule del table 101",
                  "ip rule del table 1001",
                  "ip route del default table 101",
                  "ip route del default table 1001",
                  "iptables -t nat -D POSTROUTING -o seth_lte1 -j MASQUERADE",
                  "killall dnsmasq",
                  "killall -9 dnsmasq",
              }));
    r = rec(2);
    EXPECT_EQ(r.ipv4_up + r.ipv6_up, 0);
    EXPECT_STREQ(r.ipv4_address, "");
    EXPECT_EQ(r.dhcp_server, 1);
    EXPECT_EQ(r.vlan_id, 200u);
    EXPECT_EQ(read("/proc/sys/net/ipv6/conf/all/forwarding"), "0\n");
    EXPECT_EQ(listing(), "\r\n+KZRNDIS: 0,2,\"\",\"\",\"\",1\r\n\r\nOK\r\n");
    // nothing up: the hang-up refuses
    EXPECT_EQ(zor_set_vlan_down_with_cid(2), 1);
    vlan_pdn_reset();
    EXPECT_EQ(listing(), "\r\nOK\r\n");
}

TEST_F(VlanDial, RedialTakesTheNewServer) {
    ASSERT_EQ(dial(2), 0);
    ASSERT_EQ(zor_set_vlan_down_with_cid(2), 0);
    context(2, "IP", "10.0.0.3", "", "10.0.0.77");
    argv();
    ASSERT_EQ(dial(2), 0);
    Lines got = argv();
    EXPECT_NE(
        std::find(got.begin(), got.end(),
                  "iptables -t nat -A PREROUTING -i br1 -p udp --dport 53 -j DNAT --to 10.0.0.77"),
        got.end());
    ASSERT_EQ(zor_set_vlan_down_with_cid(2), 0);
    got = argv();
    EXPECT_EQ(got[0],
              "iptables -t nat -D PREROUTING -i br1 -p udp --dport 53 -j DNAT --to 10.0.0.77");
}

TEST_F(VlanDial, Cid1IsDeactivatedFirst) {
    context(1, "IP", "10.0.0.2", "");
    ASSERT_TRUE(vlan_pdn_map(1, 100));
    ASSERT_EQ(dial(1), 0);
    Lines s = sent();
    ASSERT_GE(s.size(), 3u);
    EXPECT_EQ(s[1], "AT+CGACT=0,1");
    EXPECT_EQ(s[2], "AT+CGDATA=\"M-ETHER\",1");
}

TEST_F(VlanDial, DialFailures) {
    // no mapping, and VLAN 0 (usb0.0, which no hang-up could remove)
    EXPECT_EQ(zor_at_set_vlan_up_rndis(3), 1);
    context(3, "IP", "10.0.0.4", "");
    ASSERT_TRUE(vlan_pdn_map(3, 0));
    EXPECT_EQ(zor_at_set_vlan_up_rndis(3), 1);
    EXPECT_TRUE(sent().empty());
    // the modem refuses the activation
    reply("AT+CGDATA=\"M-ETHER\",2", "+CME ERROR: 30\r\n");
    EXPECT_EQ(zor_at_set_vlan_up_rndis(2), 1);
    EXPECT_EQ(rec(2).ipv4_up, 0);
    reply("AT+CGDATA=\"M-ETHER\",2", "CONNECT\r\n");
    // an IP context without a usable address
    context(2, "IP", "0.0.0.0", "");
    EXPECT_EQ(zor_at_set_vlan_up_rndis(2), 1);
    // a +CGDCONT? line short of its eighth field, even another context's
    reply("AT+CGDCONT?",
          "+CGDCONT: 1,\"IP\",\"ims\",\"\",0,0,0\r\n+CGDCONT: "
          "2,\"IP\",\"internet\",\"\",0,0,0,0\r\nOK\r\n");
    context(2, "IP", "10.0.0.3", "");
    EXPECT_EQ(zor_at_set_vlan_up_rndis(2), 1);
    EXPECT_EQ(rec(2).ipv4_up, 0);
}

TEST_F(VlanDial, HangUpOfAContextWhoseInterfaceWent) {
    ASSERT_EQ(dial(2), 0);
    running("seth_lte1", false);  // ^CEND or lost registration
    reply("AT+CGACT=0,2", "+CME ERROR: 148\r\n");
    sent();
    ASSERT_EQ(zor_set_vlan_down_with_cid(2), 0);
    EXPECT_EQ(sent().size(), 10u);  // tried, then taken down all the same
    EXPECT_EQ(rec(2).ipv4_up, 0);
    // and the re-dial goes through
    reply("AT+CGACT=0,2", "OK\r\n");
    EXPECT_EQ(dial(2), 0);
}

TEST_F(VlanDial, FailedHangUpKeepsTheFlags) {
    context(2, "IPV6", "", kV6Dotted, "", "2001:db8::53");
    write("/proc/net/if_inet6",
          std::string("20010db8000000020000000000000002 03 40 00 00 seth_lte1\n"));
    ASSERT_EQ(dial(2), 0);
    vlan_pdn_record r = rec(2);
    ASSERT_EQ(r.ipv4_up, 0);
    ASSERT_EQ(r.ipv6_up, 1);
    reply("AT+CGACT=0,2", "ERROR\r\n");
    sent();
    EXPECT_EQ(zor_set_vlan_down_with_cid(2), 1);
    EXPECT_EQ(sent().size(), 10u);
    r = rec(2);
    EXPECT_EQ(r.ipv4_up, 0);  // never set on an IPv6-only context
    EXPECT_EQ(r.ipv6_up, 1);
}

TEST_F(VlanDial, Ipv6OnlyBridge) {
    context(2, "IPV6", "", kV6Dotted, "", "2001:db8::53");
    write("/proc/net/if_inet6",
          std::string("fe800000000000000000000000000002 03 40 20 80 seth_lte1\n"
                      "20010db8000000020000000000000002 03 40 00 00 seth_lte1\n"));
    ASSERT_EQ(dial(2), 0);
    EXPECT_EQ(argv(), (Lines{
                          "ifconfig usb0 up",
                          "vconfig add usb0 200",
                          "brctl addbr br1",
                          "ifconfig usb0.200 up",
                          "ifconfig br1 up",
                          "brctl addif br1 usb0.200",
                          "killall radvd",
                          "radvd -C /var/run/radvd.conf -d 0",
                          "killall dhcp6s",
                          "dhcp6s -c /var/run/dhcp6s.conf1 br1",
                          "ip -6 rule add dev br1 table 101",
                          "ip -6 rule add dev seth_lte1 table 1001",
                          "ip -6 route add default dev seth_lte1 metric 1024 table 101",
                          "ip -6 route add default dev br1 metric 1024 table 1001",
                          "ip -6 route add default dev seth_lte1 metric 251",
                      }));
    // forwarding went off before the dial and on again after the worker
    EXPECT_EQ(read("/proc/sys/net/ipv6/conf/all/forwarding"), "1\n");
    EXPECT_EQ(read("/etc/resolv.conf"), "nameserver 2001:0db8:0000:0000:0000:0000:0000:0053\n");
    vlan_pdn_record r = rec(2);
    EXPECT_STREQ(r.ipv6_link_local, "FE80::0000:0000:0000:0002");
    EXPECT_STREQ(r.ipv6_prefix, "2001:0db8:0000:0002");
    EXPECT_EQ(listing(), "\r\n+KZRNDIS: 1,2,\"" + std::string(kV6) +
                             "\",\"2001:0db8:0000:0000:0000:0000:0000:0053\","
                             "\"0000:0000:0000:0000:0000:0000:0000:0000\",1\r\n\r\nOK\r\n");
    ASSERT_EQ(zor_set_vlan_down_with_cid(2), 0);
    EXPECT_EQ(argv(), (Lines{
                          "ip -6 rule del dev br1 table 101",
                          "ip -6 rule del dev seth_lte1 table 1001",
                          "ip -6 route del default dev seth_lte1 table 101",
                          "ip -6 route del default dev br1 table 1001",
                          "ip -6 route del default dev seth_lte1 metric 251",
                          "killall radvd",
                          "killall dhcp6s",
                          "brctl delif br1 usb0.200",
                          "ifconfig br1 down",
                          "brctl delbr br1",
                          "vconfig rem usb0.200",
                      }));
    EXPECT_FALSE(exists("/var/run/dhcp6s.conf1"));
    EXPECT_EQ(read("/proc/sys/net/ipv6/conf/all/forwarding"), "0\n");
}

TEST_F(VlanDial, TwoDualStackContextsShareTheServers) {
    context(1, "IPV4V6", "10.0.0.2", "32.1.13.184.0.0.0.1.0.0.0.0.0.0.0.2", "10.0.0.250",
            "2001:db8::53");
    context(2, "IPV4V6", "10.0.0.3", kV6Dotted, "10.0.0.250", "");
    ASSERT_TRUE(vlan_pdn_map(1, 100));
    write("/proc/net/if_inet6",
          std::string("20010db8000000010000000000000002 03 40 00 00 seth_lte0\n"
                      "20010db8000000020000000000000002 04 40 00 00 seth_lte1\n"));
    ASSERT_EQ(dial(1), 0);
    ASSERT_EQ(dial(2), 0);
    EXPECT_EQ(read("/var/run/dnsmasq.conf"),
              "interface=br0\ndhcp-range=192.168.1.20,192.168.1.40,10h\n"
              "interface=br1\ndhcp-range=192.168.2.20,192.168.2.40,10h\n");
    EXPECT_EQ(read("/var/run/radvd.conf"),
              "interface br0\n{\n    AdvSendAdvert on;\n    AdvManagedFlag off;\n"
              "    AdvOtherConfigFlag on;\n    prefix 2001:0db8:0000:0001::/64\n    {\n"
              "        AdvOnLink on;\n        AdvAutonomous on;\n        AdvRouterAddr off;\n"
              "    };\n};\n"
              "interface br1\n{\n    AdvSendAdvert on;\n    AdvManagedFlag off;\n"
              "    AdvOtherConfigFlag on;\n    prefix 2001:0db8:0000:0002::/64\n    {\n"
              "        AdvOnLink on;\n        AdvAutonomous on;\n        AdvRouterAddr off;\n"
              "    };\n};\n");
    EXPECT_EQ(
        read("/var/run/dhcp6s.conf0"),
        "option domain-name-servers 2001:0db8:0000:0000:0000:0000:0000:0053;\n"
        "host kame {\n    duid 00:01:00:01:aa:c0;\n    prefix 2001:0db8:0000:0001::/64 "
        "infinity;\n};\n"
        "interface br0 {\n    address-pool poolbr0 3600;\n};\n"
        "pool poolbr0 {\n    range 2001:0db8:0000:0001::1000 to 2001:0db8:0000:0001::2000;\n};\n");
    // no IPv6 server: no server line
    EXPECT_EQ(read("/var/run/dhcp6s.conf1").rfind("host kame {\n    duid 00:01:00:01:aa:c1;", 0),
              0u);
    EXPECT_EQ(read("/etc/resolv.conf"), "nameserver 10.0.0.250\nnameserver 2001:4860:4860::8888\n");
    EXPECT_EQ(listing(),
              "\r\n+KZRNDIS: 1,1,\"10.0.0.2,2001:0db8:0000:0001:0000:0000:0000:0002\","
              "\"10.0.0.250,2001:0db8:0000:0000:0000:0000:0000:0053\","
              "\"10.0.0.251,0000:0000:0000:0000:0000:0000:0000:0000\",1"
              "\r\n+KZRNDIS: 1,2,\"10.0.0.3,2001:0db8:0000:0002:0000:0000:0000:0002\","
              "\"10.0.0.250,0000:0000:0000:0000:0000:0000:0000:0000\","
              "\"10.0.0.251,0000:0000:0000:0000:0000:0000:0000:0000\",1\r\n\r\nOK\r\n");
    ASSERT_EQ(zor_set_vlan_down_with_cid(1), 0);
    EXPECT_FALSE(exists("/var/run/dhcp6s.conf0"));
    EXPECT_TRUE(exists("/var/run/dhcp6s.conf1"));
    EXPECT_EQ(read("/var/run/dnsmasq.conf"),
              "interface=br1\ndhcp-range=192.168.2.20,192.168.2.40,10h\n");
    EXPECT_EQ(read("/proc/sys/net/ipv6/conf/all/forwarding"), "1\n");  // cid 2 still up
}

TEST_F(VlanDial, DualStackWithoutIpv4GetsABareBridge) {
    context(2, "IPV4V6", "", kV6Dotted, "", "");
    write("/proc/net/if_inet6",
          std::string("20010db8000000020000000000000002 04 40 00 00 seth_lte1\n"));
    ASSERT_EQ(dial(2), 0);
    Lines got = argv();
    ASSERT_GE(got.size(), 6u);
    EXPECT_EQ(got[0], "ifconfig usb0 up");
    for (const auto& l : got) EXPECT_EQ(l.find("dnsmasq --"), std::string::npos) << l;
    EXPECT_EQ(rec(2).ipv4_up, 0);
    EXPECT_EQ(rec(2).ipv6_up, 1);
}

TEST_F(VlanDial, PassThroughWithDhcp) {
    property_set("persist.zorpublicip.used", "1");
    context(2, "IP", "10.20.3.7", "");
    ASSERT_EQ(dial(2), 0);
    EXPECT_EQ(argv(),
              (Lines{
                  "ifconfig usb0 10.1.1.1 up",
                  "vconfig add usb0 200",
                  "ifconfig usb0.200 up",
                  "brctl addbr br1",
                  "ip addr flush dev br1",
                  "brctl addif br1 usb0.200",
                  "ifconfig br1 10.20.3.8 up",
                  "killall dnsmasq",
                  "killall -9 dnsmasq",
                  "dnsmasq --no-resolv --no-poll --conf-file=/var/run/dnsmasq.conf",
                  "ip addr delete 10.20.3.7 dev seth_lte1",
                  "ip route flush cache",
                  "ip rule add dev br1 table 101",
                  "ip route add default dev seth_lte1 table 101",
                  "ip rule add dev seth_lte1 table 1001",
                  "ip route add default dev br1 table 1001",
                  "route add 10.20.3.7 dev br1",
                  "iptables -t nat -A POSTROUTING -o seth_lte1 -j SNAT --to-source 10.20.3.7",
                  "iptables -t nat -A PREROUTING -i br1 -p udp --dport 53 -j DNAT --to 10.0.0.250",
                  "iptables -t nat -A PREROUTING -i br1 -p tcp --dport 53 -j DNAT --to 10.0.0.250",
              }));
    // the one host gets the public address, with the bridge's /16
    EXPECT_EQ(read("/var/run/dnsmasq.conf"),
              "interface=br1\ndhcp-range=10.20.3.7,10.20.3.7,255.255.0.0,10h\n");
    EXPECT_EQ(read("/proc/sys/net/ipv4/conf/br1/proxy_arp"), "1\n");
    ASSERT_EQ(zor_set_vlan_down_with_cid(2), 0);
    Lines down = argv();
    Lines want_tail = {"ip rule del table 101",
                       "ip route del default table 101",
                       "ip rule del table 1001",
                       "ip route del default table 1001",
                       "iptables -t nat -D POSTROUTING -o seth_lte1 -j SNAT --to-source 10.20.3.7",
                       "killall dnsmasq",
                       "killall -9 dnsmasq"};
    ASSERT_GE(down.size(), want_tail.size());
    EXPECT_EQ(Lines(down.end() - want_tail.size(), down.end()), want_tail);
}

TEST_F(VlanDial, PassThroughWithoutDhcp) {
    property_set("persist.zorpublicip.used", "1");
    context(2, "IP", "10.20.255.254", "");
    ASSERT_EQ(dial(2, 0), 0);
    Lines got = argv();
    EXPECT_EQ(got[6], "ifconfig br1 up");  // no address, no DHCP
    for (const auto& l : got) EXPECT_EQ(l.find("dnsmasq"), std::string::npos) << l;
    EXPECT_STREQ(rec(2).bridge_address, "10.20.0.1");
    EXPECT_EQ(listing(),
              "\r\n+KZRNDIS: 1,2,\"10.20.255.254\",\"10.0.0.250\",\"10.0.0.251\",0\r\n\r\nOK\r\n");
    ASSERT_EQ(zor_set_vlan_down_with_cid(2), 0);
    for (const auto& l : argv()) EXPECT_EQ(l.find("dnsmasq"), std::string::npos) << l;
    EXPECT_EQ(rec(2).dhcp_server, 1);
}

TEST_F(VlanDial, PassThroughClashFailsTheSetUp) {
    property_set("persist.zorpublicip.used", "1");
    context(1, "IP", "10.20.3.8", "");
    context(2, "IP", "10.20.3.7", "");
    ASSERT_TRUE(vlan_pdn_map(1, 100));
    ASSERT_EQ(dial(1), 0);
    EXPECT_EQ(dial(2), 1);  // its bridge would take cid 1's address
    EXPECT_EQ(rec(2).ipv4_up, 0);
    EXPECT_STREQ(rec(2).bridge_address, "");
}

TEST_F(VlanDial, Ipv6WorkerGivesUpAfterFifteenTries) {
    context(2, "IPV6", "", kV6Dotted, "", "");
    write("/proc/net/if_inet6",
          std::string("fe800000000000000000000000000002 03 40 20 80 seth_lte1\n"));
    ASSERT_EQ(dial(2), 0);  // the dial still counts as done
    EXPECT_EQ(clock_.sleeps, 15);
    EXPECT_EQ(rec(2).ipv6_up, 0);
    EXPECT_EQ(read("/proc/sys/net/ipv6/conf/all/forwarding"), "1\n");
    // the worker's flag came back: the next request runs a worker again
    clock_.sleeps = 0;
    EXPECT_EQ(zor_at_vlan_ipv6_deal(2), 1);
    EXPECT_EQ(clock_.sleeps, 15);
}

TEST_F(VlanDial, SecondIpv6RequestReturnsAtOnce) {
    {
        std::lock_guard<std::mutex> lk(clock_.mu);
        clock_.hold = true;
    }
    std::thread first([] { zor_at_vlan_ipv6_deal(2); });
    {
        std::unique_lock<std::mutex> lk(clock_.mu);
        ASSERT_TRUE(
            clock_.cv.wait_for(lk, std::chrono::seconds(60), [this] { return clock_.sleeps > 0; }));
    }
    EXPECT_EQ(zor_at_vlan_ipv6_deal(2), 1);  // while the first one runs
    {
        std::lock_guard<std::mutex> lk(clock_.mu);
        EXPECT_EQ(clock_.sleeps, 1);
        clock_.hold = false;
        clock_.cv.notify_all();
    }
    first.join();
    EXPECT_EQ(clock_.sleeps, 15);
}

TEST_F(VlanDial, ConnmandStoppedOnlyByItsProgram) {
    // Two children of ours: one runs the root's connmand, one the host's sleep.
    std::filesystem::create_directories(root_ + "/usr/sbin");
    std::filesystem::copy_file("/bin/sleep", root_ + "/usr/sbin/connmand");
    auto start = [](const std::string& prog) {
        pid_t pid = fork();
        if (pid == 0) {
            execl(prog.c_str(), prog.c_str(), "30", static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    };
    pid_t connmand = start(root_ + "/usr/sbin/connmand");
    pid_t other = start("/bin/sleep");
    ASSERT_GT(connmand, 0);
    ASSERT_GT(other, 0);
    // the root's /proc: the test's own view of the two
    auto link = [&](pid_t pid, const std::string& exe) {
        std::filesystem::create_directories(root_ + "/proc/" + std::to_string(pid));
        std::filesystem::create_symlink(exe, root_ + "/proc/" + std::to_string(pid) + "/exe");
    };
    link(connmand, std::filesystem::canonical(root_ + "/usr/sbin/connmand"));
    link(other, std::filesystem::canonical("/bin/sleep"));
    ASSERT_EQ(dial(2), 0);
    int status = 0;
    ASSERT_EQ(waitpid(connmand, &status, 0), connmand);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(waitpid(other, &status, WNOHANG), 0);  // still running
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
}

}  // namespace
