// The start-up self-test: feeds fixed lines to the session as host input.
#pragma once

class ATMain;

class UnitTest {
public:
    explicit UnitTest(ATMain* main) : main_(main) {}
    virtual ~UnitTest() = default;
    // rounds: 3000 on the device; tests run fewer, with a shorter pause (ms).
    void StartTest(int rounds = 3000, int pause_ms = 1000);

private:
    ATMain* main_;
};

// main's entry when the hub is started with exactly one argument.
void cmdhub_run_unit_test(ATMain* main, const char* arg);
