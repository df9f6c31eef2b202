#include "selfcheck.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "at_main.h"
#include "cmd_hub.h"
#include "common/log.h"
#include "session_queue.h"

void UnitTest::StartTest(int rounds, int pause_ms) {
    CmdHub* hub = main_->GetCmdHub();
    if (!hub) return;
    for (int i = 0; i < rounds; ++i) {
        LOG_D("UnitTest::StartTest WriteData OK");
        hub->GetInputQueue()->WriteData("AT+TAAA\r\nAT+BBB2\r\nAT+CCCC3\r\nAT+DDD4");
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        hub->GetInputQueue()->WriteData("AT+EEEE\r\nAT+FFFF\r\nAT+GGGG\r\nAT+HHHH4\r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
}

void cmdhub_run_unit_test(ATMain* main, const char* /*arg*/) {
    // The argument's value is not used; tests shorten the run through the environment.
    int rounds = 3000;
    int pause_ms = 1000;
    if (const char* r = getenv("CMDHUB_UNITTEST_ROUNDS")) rounds = atoi(r);
    if (const char* p = getenv("CMDHUB_UNITTEST_PAUSE_MS")) pause_ms = atoi(p);
    UnitTest(main).StartTest(rounds, pause_ms);
}
