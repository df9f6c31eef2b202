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
    // the neighbours follow in sections of their own
    set("cell.lte_neighbors", "1300,102,-98,-12;1850,205,-105,-15");
    set("cell.umts_neighbors", "10700,300,-95");
    EXPECT_EQ(hub("AT+KZCCINFO?"),
              "\r\nLTE service cell:\r\n+KZCCINFO: "
              "4,\"00101\",\"1A2B\",\"0C0FFEE1\",1300,101,-90,-10,41,20\r\n"
              "LTE neighbor cell:\r\n+KZCCINFO: 1300,102,-98,-12\r\n"
              "+KZCCINFO: 1850,205,-105,-15\r\nUMTS neighbor cell:\r\n"
              "+KZCCINFO: 10700,300,-95\r\n\r\nOK\r\n");
    set("cell.lte_neighbors", "");
    set("cell.umts_neighbors", "");
    // on UMTS alone, then not camped at all
    set("reg.eps", "2");
    EXPECT_EQ(hub("AT+KZCCINFO?"),
              "\r\nUMTS service cell:\r\n+KZCCINFO: "
              "2,\"00101\",\"1A2B\",\"0C0FFEE1\",10700,300,-85,-8\r\n\r\nOK\r\n");
    set("reg.cs", "2");
    EXPECT_EQ(hub("AT+KZCCINFO?"), "\r\nOK\r\n");
    EXPECT_EQ(hub("AT+KZCCINFO"), "\r\nERROR\r\n");
    EXPECT_FALSE(m.state().set("reg.band", "x"));
}

// The radio library's neighbour queries answer from the cell table: the 2G,
// 3G and 4G lists (ids as hex, a channel text in front of each LTE cell) and
// the LTE list with the serving cell, signal in hundredths of a dB.
TEST_F(Serving, NeighbourCellsComeFromTheCellTable) {
    struct Case {
        const char* line;
        const char* info;
    };
    auto check = [&](const std::vector<Case>& cases) {
        for (const auto& c : cases)
            EXPECT_EQ(hub(c.line), "\r\n" + std::string(c.info) + "\r\n\r\nOK\r\n") << c.line;
    };
    check({{"AT+Q2GNCELL", "+Q2GNCELL:"},
           {"AT+Q3GNCELL", "+Q3GNCELL:"},
           {"AT+SPQ4GNCELL", "+SPQ4GNCELL:"},
           {"AT+SPQ4GNCELLEX=4,4", "+SPQ4GNCELL: 1300,101,-9000,-1000,0"}});
    set("cell.lte_neighbors", "1300,102,-98,-12;bad;1850,205,-105,-15");
    set("cell.umts_neighbors", "10700,300,-95");
    check({{"AT+Q2GNCELL", "+Q2GNCELL:"},
           {"AT+Q3GNCELL", "+Q3GNCELL: \"0C0FFEE1\",7,1,\"012C\",-95"},
           {"AT+SPQ4GNCELL",
            "+SPQ4GNCELL: \"0C0FFEE1\",7,2,\"1300\",\"0066\",-98,\"1850\",\"00CD\",-105"},
           {"AT+SPQ4GNCELLEX=4,4",
            "+SPQ4GNCELL: 1300,101,-9000,-1000,2,1300,102,-9800,-1200,1850,205,-10500,-1500"}});
    EXPECT_EQ(hub("AT+SPQ4GNCELLEX=4,3"), "\r\n+CME ERROR: 4\r\n");
    EXPECT_EQ(hub("AT+SPQ4GNCELLEX"), "\r\n+CME ERROR: 50\r\n");
    EXPECT_EQ(hub("AT+Q3GNCELL?"), "\r\nERROR\r\n");
    // on UMTS the LTE list with its serving cell is empty; not camped, every list is
    set("reg.eps", "2");
    check({{"AT+Q3GNCELL", "+Q3GNCELL: \"0C0FFEE1\",7,1,\"012C\",-95"},
           {"AT+SPQ4GNCELLEX=4,4", "+SPQ4GNCELL:"}});
    set("reg.cs", "2");
    check({{"AT+Q3GNCELL", "+Q3GNCELL:"}, {"AT+SPQ4GNCELL", "+SPQ4GNCELL:"}});
}

// +CGMR in the module's multi-line form: the revision first (what the router
// reads), then the lines the radio library's baseband version is made of.
TEST_F(Serving, VersionHasTheModulesLines) {
    EXPECT_EQ(hub("AT+CGMR"),
              "\r\nKR-LTE1_V1.0.0\r\nHW Version: KR-LTE1_HW_V1.0\r\n"
              "Platform Version: KR-LTE1_MODEM_W24.48.1\r\nBASE Version: KR-LTE1_BASE_V1.0.0\r\n"
              "Build Time: 2026/11/30 10:00:00\r\n\r\nOK\r\n");
    set("id.version_lines", "");
    EXPECT_EQ(hub("AT+GMR"), "\r\nKR-LTE1_V1.0.0\r\n\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CGMR=?"), "\r\nOK\r\n");
}

TEST_F(Serving, CarrierAggregationReport) {
    EXPECT_EQ(hub("AT+KZCAINFO?"),
              "\r\n+KZCAINFO: 1\r\n+KZCAINFO: 1300,101,3,20,-90,-10,-60,15,1\r\n"
              "+KZCAINFO: 3100,202,7,20,-95,-12,-65,10,1,0,1\r\n\r\nOK\r\n");
    set("ca.scc", "");
    EXPECT_EQ(hub("AT+KZCAINFO?"),
              "\r\n+KZCAINFO: 0\r\n+KZCAINFO: 1300,101,3,20,-90,-10,-60,15,1\r\n"
              "\r\nOK\r\n");
    set("reg.eps", "2");
    EXPECT_EQ(hub("AT+KZCAINFO?"), "\r\n+KZCAINFO: 0\r\n\r\nOK\r\n");
    EXPECT_EQ(hub("AT+KZCAINFO"), "\r\nERROR\r\n");
}

TEST_F(Serving, CellScanAnswersOkThenSendsItsResults) {
    set("scan.delay_ms", "10");
    EXPECT_EQ(hub("AT+SPNCELLSCAN=1"), "\r\nOK\r\n");
    io.advance(m, 10);
    EXPECT_EQ(io.take(kHub), "\r\n+SPNCELLSCAN: 1,2,7,\"00101\",1300,101,-90\r\n");
    io.advance(m, 10);
    EXPECT_EQ(io.take(kHub), "\r\n+SPNCELLSCAN: 2,2,7,\"00102\",1850,202,-101\r\n");
    EXPECT_TRUE(io.take(kLte0).empty());  // only the asking channel
    // nothing found; a total of its own and a closing line
    set("scan.results", "");
    EXPECT_EQ(hub("AT+SPNCELLSCAN=16"), "\r\nOK\r\n");
    io.advance(m, 100);
    EXPECT_EQ(io.take(kHub), "\r\n+SPNCELLSCAN: 255\r\n");
    set("scan.results", "7,00101,1300,101,-90");
    set("scan.total", "3");
    set("scan.tail", "SPUCOPSLIST: 1");
    EXPECT_EQ(hub("AT+SPNCELLSCAN=2"), "\r\nOK\r\n");
    io.advance(m, 100);
    EXPECT_EQ(io.take(kHub),
              "\r\n+SPNCELLSCAN: 1,3,7,\"00101\",1300,101,-90\r\n\r\nSPUCOPSLIST: 1\r\n");
    EXPECT_EQ(hub("AT+SPNCELLSCAN=0"), "\r\nOK\r\n");
    for (const char* bad :
         {"AT+SPNCELLSCAN=3", "AT+SPNCELLSCAN", "AT+SPNCELLSCAN=1,1", "AT+SPNCELLSCAN?"})
        EXPECT_EQ(hub(bad), "\r\n+CME ERROR: 50\r\n") << bad;
    io.advance(m, 100);
    EXPECT_TRUE(io.take(kHub).empty());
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
