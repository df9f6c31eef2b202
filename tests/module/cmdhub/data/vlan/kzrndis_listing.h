// Waiting on a hub's +KZRNDIS? listing: the data tasks (tear-down, re-dial)
// run on their own, so a test polls the listing for the state it expects.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wait_until.h"

namespace kr_test {

// Polls the listing through at(line) until it holds every line; a failure
// shows the last listing read.
template <class At>
bool kzrndis_listing_holds(At&& at, const std::vector<std::string>& lines) {
    std::string last;
    // wait_until's long default: the tasks run the network tools, slow on a loaded machine
    const bool ok = wait_until([&] {
        last = at("AT+KZRNDIS?");
        for (const auto& l : lines)
            if (last.find(l) == std::string::npos) return false;
        return true;
    });
    if (!ok) ADD_FAILURE() << last;
    return ok;
}

}  // namespace kr_test
