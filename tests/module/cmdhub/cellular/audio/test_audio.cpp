// The audio settings: their properties and start-up load, the codec writes in
// and outside a call, the modem's audio commands; the call audio that the
// ^DSCI lines switch, on the timer's test clock.
#include "audio_rig.h"

namespace {

using Audio = AudioRig;

std::string prop(const char* key) {
    char v[PROP_VALUE_MAX];
    property_get(key, v, "<unset>");
    return v;
}

const char kOk[] = "\r\nOK\r\n";
const char kError[] = "\r\nERROR\r\n";

TEST_F(Audio, SettingsAreStoredAndLoadedAtTheNextStart) {
    audio_init();
    EXPECT_EQ(at("AT+MAVOL=1,1,0"), kOk);  // volumes 0,5,5,5,5,5
    EXPECT_EQ(prop("persist.zor_audio.volume"), "055555");
    EXPECT_EQ(at("AT+MMICG=12"), kOk);
    EXPECT_EQ(at("AT+MAPATH=1,2"), kOk);
    EXPECT_EQ(at("AT+VTA=0"), kOk);
    EXPECT_EQ(at("AT+CLVL=3"), kOk);
    EXPECT_EQ(at("AT+MAI2SY=1,1,1,0"), kOk);
    EXPECT_EQ(prop("persist.zor_audio.micgain"), "12");
    EXPECT_EQ(prop("persist.zor_audio.path"), "12");
    EXPECT_EQ(prop("persist.zor_audio.vta"), "0");
    EXPECT_EQ(prop("persist.zor_audio.clvl"), "3");
    EXPECT_EQ(prop("persist.zor_audio.mai2sy"), "1110");

    zor_audio_reset_for_test();
    sent();
    zor_at_audio_init();
    // the stored speaker level and I2S mode go to the modem again
    EXPECT_EQ(sent(), (std::vector<std::string>{"AT+VGR=4\r\n", "AT+SSAM=64\r\n"}));
    EXPECT_EQ(at("AT+MAVOL?"), "\r\n+MAVOL: 1,1,0\r\n+MAVOL: 2,1,5\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+MMICG?"), "\r\n+MMICG: 12\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+MAPATH?"), "\r\n+MAPATH: 1,2\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZAUDMODE?"), "\r\n+KZAUDMODE: 2\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+VTA?"), "\r\n+VTA: 0\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+CLVL?"), "\r\n+CLVL: 3\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+MAI2SY?"), "\r\n+MAI2SY: 1,1,1,0\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZPCMCLK?"), "\r\n+KZPCMCLK: 1\r\n\r\nOK\r\n");
    EXPECT_EQ(zor_audio_settings.volume[5].load(), 5);
    EXPECT_EQ(read("/sys/power/autosleep"), "mem\n");
}

struct StoredCase {
    const char* key;
    const char* text;
};

TEST_F(Audio, StoredTextsThatDoNotLoadGiveTheDefaults) {
    const StoredCase cases[] = {
        {"persist.zor_audio.volume", "12345"},  {"persist.zor_audio.volume", "-12345"},
        {"persist.zor_audio.volume", "5x5555"}, {"persist.zor_audio.micgain", "16"},
        {"persist.zor_audio.micgain", "a"},     {"persist.zor_audio.micgain", "-1"},
        {"persist.zor_audio.path", "13"},       {"persist.zor_audio.path", "21"},
        {"persist.zor_audio.path", "1"},        {"persist.zor_audio.vta", "2"},
        {"persist.zor_audio.clvl", "8"},        {"persist.zor_audio.clvl", " "},
        {"persist.zor_audio.mai2sy", "0011"},   {"persist.zor_audio.mai2sy", "2000"},
        {"persist.zor_audio.mai2sy", "010"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.text);
        ASSERT_EQ(property_set(c.key, c.text), 0);
        zor_audio_reset_for_test();
        sent();
        zor_at_audio_init();
        const ZorAudioSettings& s = zor_audio_settings;
        for (const auto& v : s.volume) EXPECT_EQ(v.load(), 5);
        EXPECT_EQ(s.micgain.load(), 10);
        EXPECT_EQ(s.path_first.load(), 1);
        EXPECT_EQ(s.path.load(), 1);
        EXPECT_EQ(s.vta.load(), 1);
        EXPECT_EQ(s.clvl.load(), 4);
        EXPECT_EQ(s.mai2sy[0].load() * 1000 + s.mai2sy[1] * 100 + s.mai2sy[2] * 10 + s.mai2sy[3],
                  100);
        EXPECT_EQ(sent(), (std::vector<std::string>{"AT+VGR=5\r\n", "AT+SSAM=128\r\n"}));
        ASSERT_EQ(property_set(c.key, ""), 0);
    }
}

TEST_F(Audio, CodecFollowsTheSettingsOnlyDuringACall) {
    audio_init();
    EXPECT_EQ(at("AT+MAVOL=1,1,3"), kOk);
    EXPECT_EQ(at("AT+MMICG=7"), kOk);
    EXPECT_EQ(at("AT+MAPATH=1,2"), kOk);
    EXPECT_EQ(codec("set_outgain") + codec("set_micgain") + codec("set_path"), "");
    EXPECT_EQ(at("AT+KZAUDMODE=1"), kOk);  // at once, call or not
    EXPECT_EQ(codec("set_path"), "1\n");
    clear_codec();

    urc("^DSCI: 1,0,2,0,0,123,129\r\n");  // dialling: the first call
    EXPECT_EQ(codec("set_path"), "1\n");
    EXPECT_EQ(codec("set_outgain"), "3\n");
    EXPECT_EQ(codec("set_micgain"), "7\n");
    EXPECT_EQ(at("AT+MAVOL=1,1,4"), kOk);
    EXPECT_EQ(codec("set_outgain"), "4\n");
    EXPECT_EQ(at("AT+MAVOL=2,1,6"), kOk);  // path 2's volume: path 1's gain again
    EXPECT_EQ(codec("set_outgain"), "4\n");
    EXPECT_EQ(at("AT+MMICG=9"), kOk);
    EXPECT_EQ(codec("set_micgain"), "9\n");
    EXPECT_EQ(at("AT+MAPATH=1,2"), kOk);
    EXPECT_EQ(codec("set_path"), "2\n");
    EXPECT_EQ(at("AT+MAVOL=3,1,2"), kOk);
    EXPECT_EQ(codec("set_outgain"), "2\n");
    EXPECT_EQ(at("AT+MAVOL?"), "\r\n+MAVOL: 1,1,2\r\n+MAVOL: 2,1,2\r\n\r\nOK\r\n");
    EXPECT_TRUE(sent().empty());  // the codec settings are the hub's alone
}

TEST_F(Audio, BadParametersAnswerErrorAndChangeNothing) {
    audio_init();
    urc("^DSCI: 1,0,2,0,0,123,129\r\n");
    clear_codec();
    const char* bad[] = {
        "AT+MAVOL=1,2,6",    "AT+MAVOL=1,1,8",  "AT+MAVOL=0,1,5",    "AT+MAVOL=4,1,5",
        "AT+MAVOL=1,1",      "AT+MAVOL=1,1,x",  "AT+MAVOL",          "AT+MMICG=16",
        "AT+MMICG=\"5\"",    "AT+MMICG=1,2",    "AT+MMICG",          "AT+MAPATH=2,1",
        "AT+MAPATH=1,3",     "AT+MAPATH=1",     "AT+KZAUDMODE=3",    "AT+KZAUDMODE=0",
        "AT+CMUT=4",         "AT+CMUT=-1",      "AT+VTA=2",          "AT+MAI2SY=1,0,1,1",
        "AT+MAI2SY=2,0,0,0", "AT+MAI2SY=1,0,1", "AT+MAI2SY=1,0,x,0", "AT+CLVL=8",
        "AT+CLVL=-1",        "AT+CLVL=1,1",
    };
    std::string volume = prop("persist.zor_audio.volume");
    for (const char* line : bad) EXPECT_EQ(at(line), kError) << line;
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(codec("set_outgain") + codec("set_micgain") + codec("set_path"), "");
    EXPECT_EQ(prop("persist.zor_audio.volume"), volume);
    for (const char* p : {"micgain", "path", "vta", "clvl", "mai2sy"})
        EXPECT_EQ(prop((std::string("persist.zor_audio.") + p).c_str()), "<unset>") << p;
    EXPECT_EQ(at("AT+MAVOL?"), "\r\n+MAVOL: 1,1,5\r\n+MAVOL: 2,1,5\r\n\r\nOK\r\n");
}

TEST_F(Audio, TestForms) {
    const std::pair<const char*, const char*> cases[] = {
        {"AT+MAVOL=?", "+MAVOL: (1-3),(1),(0-7)"},
        {"AT+MMICG=?", "+MMICG: (0-15)"},
        {"AT+MAPATH=?", "+MAPATH: (1),(1,2)"},
        {"AT+KZAUDMODE=?", "+KZAUDMODE: (1,2)"},
        {"AT+CMUT=?", "+CMUT: (0-3)"},
        {"AT+VTA=?", "+VTA: (0,1)"},
        {"AT+MAI2SY=?", "+MAI2SY: (0,1),(0,1),(0,1),(0)"},
        {"AT+CLVL=?", "+CLVL: (0-7)"},
        {"AT+KZPCMCLK=?", "+KZPCMCLK: (0-1)"},
        {"AT+KZAUDTEST=?", "+KZAUDTEST: (0-1)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(at(c.first), "\r\n" + std::string(c.second) + "\r\n\r\nOK\r\n") << c.first;
}

TEST_F(Audio, CmutIsTwoModemMutes) {
    for (int v = 0; v <= 3; ++v) {
        SCOPED_TRACE(v);
        EXPECT_EQ(at("AT+CMUT=" + std::to_string(v)), kOk);
        EXPECT_EQ(sent(),
                  (std::vector<std::string>{"AT+CMUT=" + std::to_string(v & 1) + "\r\n",
                                            "AT+KZSDMUT=" + std::to_string(v >> 1) + "\r\n"}));
        reply("AT+CMUT?", "+CMUT: " + std::to_string(v & 1) + "\r\nOK\r\n");
        reply("AT+KZSDMUT?", "+KZSDMUT: " + std::to_string(v >> 1) + "\r\nOK\r\n");
        EXPECT_EQ(at("AT+CMUT?"), "\r\n+CMUT: " + std::to_string(v) + "\r\n\r\nOK\r\n");
        sent();
    }
    // a refused second mute: ERROR, the first stays applied
    reply("AT+KZSDMUT=1", "+CME ERROR: 3\r\n");
    EXPECT_EQ(at("AT+CMUT=3"), kError);
    EXPECT_EQ(sent(), (std::vector<std::string>{"AT+CMUT=1\r\n", "AT+KZSDMUT=1\r\n"}));
    reply("AT+CMUT=0", "ERROR\r\n");
    EXPECT_EQ(at("AT+CMUT=0"), kError);
    EXPECT_EQ(sent(), std::vector<std::string>{"AT+CMUT=0\r\n"});
    // a read whose field does not read
    reply("AT+KZSDMUT?", "+KZSDMUT: x\r\nOK\r\n");
    EXPECT_EQ(at("AT+CMUT?"), kError);
    reply("AT+KZSDMUT?", "ERROR\r\n");
    EXPECT_EQ(at("AT+CMUT?"), kError);
}

TEST_F(Audio, I2sModeAndSpeakerLevelGoToTheModem) {
    audio_init();
    const std::pair<const char*, const char*> cases[] = {
        {"AT+MAI2SY=1,0,1,0", "AT+SSAM=64\r\n"},
        {"AT+MAI2SY=0,1,0,0", "AT+SSAM=128\r\n"},
        {"AT+CLVL=7", "AT+VGR=8\r\n"},
        {"AT+CLVL=0", "AT+VGR=1\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(at(c.first), kOk) << c.first;
        EXPECT_EQ(sent(), std::vector<std::string>{c.second}) << c.first;
    }
    // a refusal stores nothing
    reply("AT+VGR=6", "+CME ERROR: 3\r\n");
    EXPECT_EQ(at("AT+CLVL=5"), kError);
    EXPECT_EQ(at("AT+CLVL?"), "\r\n+CLVL: 0\r\n\r\nOK\r\n");
    EXPECT_EQ(prop("persist.zor_audio.clvl"), "0");
    reply("AT+SSAM=64", "ERROR\r\n");
    EXPECT_EQ(at("AT+MAI2SY=1,1,1,0"), kError);
    EXPECT_EQ(at("AT+MAI2SY?"), "\r\n+MAI2SY: 0,1,0,0\r\n\r\nOK\r\n");
    EXPECT_EQ(prop("persist.zor_audio.mai2sy"), "0100");
    EXPECT_EQ(zor_audio_ssam_set(1, 1), -1);  // only kind 2, values 0 and 1
    EXPECT_EQ(zor_audio_ssam_set(2, 2), -1);
    EXPECT_EQ(sent().size(), 2u);
}

TEST_F(Audio, TwoCallsSwitchTheCodecOnOnceAndOffAfterTheSecond) {
    audio_init();
    urc("^DSCI: 1,1,4,0,0,555,129\r\n");
    EXPECT_EQ(codec("set_path"), "1\n");
    EXPECT_EQ(locked(), "zor_pm_wake_lockzor_audio_wake_lock");
    EXPECT_EQ(voice_call_active_get(), 1);
    clear_codec();
    urc("^DSCI: 2,1,5,0,0,556,129\r\n");  // waiting
    urc("^DSCI: 1,1,6,0,0,555,129,0,16\r\n");
    EXPECT_EQ(codec("set_path"), "");
    EXPECT_EQ(locked() + unlocked(), "");
    EXPECT_EQ(step(0), "");
    EXPECT_TRUE(sent().empty());
    urc("^DSCI: 2,1,6,0,0,556,129,0,16\r\n");
    EXPECT_EQ(codec("set_path"), "0\n");
    EXPECT_EQ(unlocked(), "zor_audio_wake_lock");
    EXPECT_EQ(voice_call_active_get(), 0);
    step(0);  // the deferred un-mute
    EXPECT_EQ(sent(), (std::vector<std::string>{"AT+CMUT=0", "AT+KZSDMUT=0"}));
    EXPECT_EQ(codec("set_outgain") + codec("set_micgain"), "");
}

TEST_F(Audio, BusyReleaseSwitchesOffTenSecondsLater) {
    audio_init();
    for (const char* cause : {"17", "27"}) {
        SCOPED_TRACE(cause);
        urc("^DSCI: 1,0,3,0,0,123,129\r\n");
        clear_codec();
        locked();
        urc(std::string("^DSCI: 1,0,6,0,0,123,129,0,") + cause + "\r\n");
        EXPECT_EQ(codec("set_path"), "");
        step(9);
        EXPECT_EQ(codec("set_path"), "");
        EXPECT_EQ(voice_call_active_get(), 1);
        step(1);
        EXPECT_EQ(codec("set_path"), "0\n");
        EXPECT_EQ(unlocked(), "zor_audio_wake_lock");
        EXPECT_EQ(voice_call_active_get(), 0);
        sent();
    }
    // another cause: at once
    urc("^DSCI: 1,0,3,0,0,123,129\r\n");
    clear_codec();
    urc("^DSCI: 1,0,6,0,0,123,129,0,16\r\n");
    EXPECT_EQ(codec("set_path"), "0\n");
}

TEST_F(Audio, ANewCallInsideTheDelayKeepsItsAudio) {
    audio_init();
    urc("^DSCI: 1,0,3,0,0,123,129\r\n");
    urc("^DSCI: 1,0,6,0,0,123,129,0,17\r\n");
    step(5);
    // the first call's PM wake lock started the modem's cell reports
    EXPECT_EQ(sent(), std::vector<std::string>{"AT+CCED=1,8\r\n"});
    locked();
    clear_codec();
    urc("^DSCI: 2,1,4,0,0,555,129\r\n");
    EXPECT_EQ(codec("set_path"), "1\n");
    EXPECT_EQ(locked(), "zor_pm_wake_lockzor_audio_wake_lock");
    step(10);
    EXPECT_EQ(codec("set_path"), "1\n");
    EXPECT_EQ(unlocked(), "");
    EXPECT_EQ(voice_call_active_get(), 1);
    // no un-mute: only the incoming call's RING cycle looking for it
    EXPECT_EQ(sent(), std::vector<std::string>{"AT+CLCC"});
    urc("^DSCI: 2,1,6,0,0,555,129,0,16\r\n");
    EXPECT_EQ(codec("set_path"), "0\n");
}

TEST_F(Audio, LinesOutOfRangeChangeNothingAndStillReachTheCallRow) {
    audio_init();
    ASSERT_EQ(property_set("zor.clcc.state", "1"), 0);
    const char* lines[] = {"8,0,2,0,0,123,129", "0,0,2,0,0,123,129", "1,2,2,0,0,123,129",
                           "1,0,7,0,0,123,129", "1,0,2,4,0,123,129", "1,0,2,0,2,123,129",
                           "x,0,2,0,0,123,129"};
    for (const char* l : lines) {
        std::string fields = l;
        std::string clcc =
            "\r\n+CLCC: " + fields.substr(0, fields.rfind(",123")) + ",\"123\",129\r\n";
        EXPECT_EQ(urc("^DSCI: " + fields + "\r\n"), clcc) << l;
        EXPECT_EQ(codec("set_path"), "") << l;
    }
    for (int i = 0; i < ZOR_CALL_ROWS; ++i) EXPECT_EQ(call_info_row(i).call_id, 0);
    EXPECT_EQ(locked(), "");
    EXPECT_EQ(voice_call_active_get(), 0);
}

TEST_F(Audio, UnmuteFailuresAreOnlyLogged) {
    audio_init();
    reply("AT+CMUT=0", "ERROR\r\n");
    urc("^DSCI: 1,0,3,0,0,123,129\r\n");
    urc("^DSCI: 1,0,6,0,0,123,129,0,16\r\n");
    step(0);
    EXPECT_EQ(sent(), (std::vector<std::string>{"AT+CMUT=0", "AT+KZSDMUT=0"}));
}

}  // namespace
