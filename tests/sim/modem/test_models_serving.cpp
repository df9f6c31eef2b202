// The serving-cell report, the data-card switch and the registration values the
// module's modem reports beyond 27.007's first ones.
#include "engine_test.h"

namespace modemsim {
namespace {

class Serving : public EngineTest {};

TEST_F(Serving, LteServingCellReportCarriesTheBandInFieldEight) {
    set("reg.band", "41");
    EXPECT_EQ(hub("AT+KZCCINFO?"),
              "\r\nLTE service cell:\r\n+KZCCINFO: "
              "4,\"00101\",\"1A2B\",\"0C0FFEE1\",1300,101,-90,-10,41,20\r\n"
              "\r\nOK\r\n");
    set("reg.eps", "2");
    EXPECT_EQ(hub("AT+KZCCINFO?"), "\r\nOK\r\n");
    EXPECT_EQ(hub("AT+KZCCINFO"), "\r\nERROR\r\n");
    EXPECT_FALSE(m.state().set("reg.band", "x"));
}

TEST_F(Serving, DataCardSwitchIsCounted) {
    EXPECT_EQ(hub("AT+SPSWDATA"), "\r\nOK\r\n");
    EXPECT_EQ(hub("AT+SPSWDATA"), "\r\nOK\r\n");
    EXPECT_EQ(m.state().get("spswdata"), "2");
    EXPECT_EQ(hub("AT+SPSWDATA?"), "\r\nERROR\r\n");
}

TEST_F(Serving, EmergencyOnlyStatAndNrFlavouredAct) {
    set("reg.act", "16");
    EXPECT_EQ(hub("AT+COPS?"), "\r\n+COPS: 0,0,\"Kestrel Net\",16\r\n\r\nOK\r\n");
    hub("AT+CEREG=2");
    set("reg.eps", "8");
    EXPECT_EQ(hub("AT+CEREG?"), "\r\n+CEREG: 2,8\r\n\r\nOK\r\n");
    EXPECT_FALSE(m.state().set("reg.eps", "9"));
    EXPECT_FALSE(m.state().set("reg.act", "17"));
}

}  // namespace
}  // namespace modemsim
