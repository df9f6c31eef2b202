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
    svc->set_store("prof", {{"count", "2"}, {"1.apn", reply.substr(0, 40)}, {"active", "1"}});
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
    PROF_STRU p;
    std::string text = "," + reply;
    ParseProfData(text.c_str(), &p);
    return 0;
}
