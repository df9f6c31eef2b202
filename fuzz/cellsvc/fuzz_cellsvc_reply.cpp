// Module replies and URCs as the client library reads them: every member gets the
// input as the answer to each of its commands.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "libcellsvc/mobile_client.h"
#include "libcellsvc/scripted.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string reply(reinterpret_cast<const char*>(data), size);
    auto svc = std::make_shared<cellsvc::ScriptedBackend>();
    svc->on("*", reply);
    svc->add_urc("+CUSD: " + reply);
    svc->set_store("prof", {{"count", "2"},
                            {"1.apn", reply.substr(0, 40)},
                            {"active", "1"},
                            {"isp.count", "1"},
                            {"isp.1.plmn", reply.substr(0, 6)},
                            {"isp.1.name", reply.substr(0, 40)},
                            {"isp.1.ip", reply.substr(0, 3)}});
    svc->set_store("cfg", {{"item.6", reply.substr(0, 4)}, {"item.8", reply.substr(0, 4)}});
    svc->set_store("data", {{"ram", reply.substr(0, 600)}, {"flash", reply.substr(0, 8)}});
    CMobileClient c;
    c.SetBackend(svc);
    MP_SimStatus st;
    c.GetSimStatus(&st);
    MP_SimICCID id;
    c.GetSimICCID(&id);
    MP_MtUssdStrType u;
    c.GetUssdResp(&u);
    MP_RtParam rt;
    c.GetRtParam(&rt);
    MP_SoftVersion v;
    c.GetSoftVersion(&v);
    MP_CellInfo ci;
    c.GetCellInfo(&ci);
    MP_CAInfo ca;
    c.GetLTECPhyCAInfo(&ca);
    static MP_NetInfo net;
    c.GetAvailableNet(&net);
    c.GetAvailableNet(&net);
    MP_BandInfo b;
    c.GetAvailableBand(&b);
    c.GetAvailableBand(&b);
    MP_BandSel bs;
    c.GetSupportBand(&bs);
    MP_RegStat reg;
    c.GetRegStat(&reg);
    static MP_StatAll all;
    c.GetAllStatus(&all);
    MP_Ret r;
    c.SetCurrProf(1, &r);
    // The comm members: each reads its answer out of the same text.
    int32_t value = 0;
    for (auto m :
         {&CMobileClient::GetCallFailReason, &CMobileClient::GetConnState,
          &CMobileClient::GetModemConnState, &CMobileClient::GetModemPrefNetType,
          &CMobileClient::GetPrefNetType, &CMobileClient::GetNetSelMode,
          &CMobileClient::GetDataSwitch, &CMobileClient::GetRoamSwitch, &CMobileClient::GetRoamStat,
          &CMobileClient::GetNetType, &CMobileClient::GetModemSigLevel, &CMobileClient::GetSigLevel,
          &CMobileClient::GetNetSelStat})
        (c.*m)(&value, -1, nullptr);
    MP_OperatorName on;
    c.GetOperatorName(&on);
    MP_SimNumber sn;
    c.GetSimNumber(&sn);
    c.GetModemRegStat(&reg);
    MP_NetSel sel;
    c.GetModemNetSel(&sel);
    MP_MobileCode mc;
    c.GetModemMobileCode(&mc);
    c.GetMobileCode(&mc);
    MP_PktStat pkt;
    c.GetPktStat(&pkt);
    c.GetBandSelect(&bs);
    MP_SigInfo sig;
    c.GetRfSigInfo(&sig);
    MP_RfBandInfo rb;
    c.GetRfBandInfo(&rb);
    MP_CellLocation loc;
    c.GetModemCellLocationInfo(&loc);
    c.UpdateRfCAInfo(&r);
    MP_UserData d;
    c.ReadData(&d, &r);
    c.LoadDataFromFlash(&r);
    c.ReloadIspFile(&r);
    PROF_STRU p;
    std::string text = "," + reply;
    if (ParseProfData(text.c_str(), &p) == 0) {
        c.AddProfileWzd(&p, &r);
        c.EditProfile(&p, 1, &r);
        c.DelProfile(2, &r);
    }
    return 0;
}
