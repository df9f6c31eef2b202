// The host output queue's held text: it goes out in front of the next text,
// in the same write, or when released; never behind a later text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session_queue.h"

namespace {

struct Port {
    std::vector<std::string> writes;
    size_t room = std::string::npos;  // bytes the port takes at once
};

void attach(SessionQueue& q, Port& port) {
    q.SetDirectWriter([&port](const std::string& text) {
        size_t took = std::min(text.size(), port.room);
        if (took > 0) port.writes.push_back(text.substr(0, took));
        return took;
    });
}

TEST(OutputHold, GoesOutWithTheNextTextOrWhenReleased) {
    SessionQueue q;
    Port port;
    attach(q, port);
    EXPECT_TRUE(q.Hold("AT\r"));
    EXPECT_TRUE(port.writes.empty());
    q.WriteData("\r\nOK\r\n");
    EXPECT_EQ(port.writes, (std::vector<std::string>{"AT\r\r\nOK\r\n"}));  // one write

    EXPECT_TRUE(q.Hold("AT+C"));
    EXPECT_TRUE(q.Hold("OPS?\r"));  // added to what is held
    q.Release();
    q.Release();  // nothing left: nothing written
    EXPECT_EQ(port.writes.back(), "AT+COPS?\r");
    EXPECT_EQ(port.writes.size(), 2u);
    EXPECT_EQ(q.Size(), 0u);
}

TEST(OutputHold, HeldTextIsNeverDroppedWithAUrc) {
    SessionQueue q(8);
    Port port;
    attach(q, port);
    ASSERT_TRUE(q.Hold("AT\r"));
    port.room = 0;  // the host stops reading
    q.WriteData("+CREG: 1\r\n", true);
    for (int i = 0; i < 4; ++i) q.WriteData("+CSQ: 1\r\n", true);
    // The URCs alone make room; the echo that went with the first one stays.
    std::string out;
    EXPECT_GE(q.Size(), 1u);
    port.room = std::string::npos;
    q.ReadData(out);
    EXPECT_EQ(out, "AT\r+CREG: 1\r\n");
}

TEST(OutputHold, NothingIsHeldBehindQueuedText) {
    SessionQueue q;
    Port port;
    attach(q, port);
    port.room = 2;
    q.WriteData("\r\nOK\r\n");  // the port takes two bytes; the rest waits for the writer
    port.room = std::string::npos;
    EXPECT_FALSE(q.Hold("AT\r"));  // queued behind at once, not held
    std::string a, b;
    q.ReadData(a);
    q.ReadData(b);
    EXPECT_EQ(a, "OK\r\n");
    EXPECT_EQ(b, "AT\r");
}

}  // namespace
