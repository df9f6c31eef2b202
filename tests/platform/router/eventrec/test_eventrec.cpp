#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "device_root_test.h"
#include "eventrec.h"

namespace {

class EventrecTest : public DeviceRootTest {
protected:
    std::string read_log() {
        std::ifstream in(root_ + "/var/log/eventrec.log");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

TEST_F(EventrecTest, AppendsOneLinePerEventWithTaggedValues) {
    EXPECT_EQ(_log(300, 1, 1, "crash restart", EVENTREC_STR, "dropbear", EVENTREC_END), 0);
    EXPECT_EQ(_log(300, 3, 1, "reload config", EVENTREC_END), 0);
    EXPECT_EQ(_log(300, 2, 1, "x", EVENTREC_INT, 42, EVENTREC_STR, "a\tb\nc", EVENTREC_END), 0);
    EXPECT_EQ(read_log(),
              "300\t1\t1\tcrash restart\tdropbear\n"
              "300\t3\t1\treload config\n"
              "300\t2\t1\tx\t42\ta?b?c\n");
}

TEST_F(EventrecTest, TextIsNotAFormat) {
    // A "%s" in the text must not make the library read a value that is not there.
    EXPECT_EQ(_log(300, 1, 1, "100%s done %n", EVENTREC_END), 0);
    EXPECT_EQ(read_log(), "300\t1\t1\t100%s done %n\n");
}

}  // namespace
