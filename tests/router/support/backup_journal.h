// What the router's scripts are asked, in order, when the WAN backup switches
// (the journal of the recording stubs and the services double).
#pragma once

#include <string>
#include <vector>

namespace kr_test {

using Lines = std::vector<std::string>;

inline const Lines kToMobile = {"mobile_backup ewan_disconnect",
                                "mobile_backup mobile_enable_connectable",
                                "ifconfig wwan0 up",
                                "mobile_connect",
                                "mobile_backup ewan_disable_dftroute",
                                "mobile_backup ewan_disable_dns",
                                "mobile_backup ewan_disable_lanv6",
                                "mobile_backup ewan_connect",
                                "ip route flush cache"};
inline const Lines kToEthernet = {"mobile_backup ewan_recovered",
                                  "mobile_backup ewan_enable_dftroute",
                                  "mobile_backup ewan_enable_dns",
                                  "mobile_backup ewan_enable_lanv6",
                                  "mobile_backup update_dftroute",
                                  "mobile_backup update_dns",
                                  "mobile_backup mobile_disable_connectable",
                                  "mobile_disconnect",
                                  "ifconfig wwan0 down",
                                  "routekit flush_v6_default_route wwan0",
                                  "mobile_backup ewan_lanv6_up",
                                  "ip route flush cache",
                                  "ubus call statlink switch_reset"};
inline const Lines kFastOn = {"/etc/init.d/shortcut-fe start", "/etc/init.d/qos restart"};
inline const Lines kFastOff = {"/etc/init.d/shortcut-fe stop", "/etc/init.d/qos restart"};

}  // namespace kr_test
