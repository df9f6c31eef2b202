// The slot behind a link record (data_link.h, device_link.h): the record its
// folder installed, or one whose entries do nothing. Constant-initialised, so
// a folder may install its record while the program loads.
#pragma once

#include <atomic>

template <typename Link>
class ZorLinkSlot {
public:
    explicit constexpr ZorLinkSlot(const Link* none) : none_(none), link_(none) {}
    // Keeps the record (not a copy); null puts the empty one back. True.
    bool install(const Link* link) {
        link_ = link ? link : none_;
        return true;
    }
    const Link& get() const { return *link_.load(); }

private:
    const Link* const none_;
    std::atomic<const Link*> link_;
};
