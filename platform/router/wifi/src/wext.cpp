#include "wifi/wext.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/device_path.h"
#include "wifi/sim_state.h"

namespace {

// SIOCGIWRANGE: the caller's buffer holds an iw_range, which the driver fills.
int answer_range(const wifisim::State& st, struct iwreq* wrq) {
    void* buf = wrq->u.data.pointer;
    if (!buf || wrq->u.data.length < sizeof(struct iw_range)) {
        errno = E2BIG;
        return -1;
    }
    struct iw_range range;
    memset(&range, 0, sizeof range);
    range.we_version_compiled = WIRELESS_EXT;
    range.we_version_source = 22;
    // The count the driver has; the record holds the first IW_MAX_FREQUENCIES.
    range.num_frequency = static_cast<__u8>(st.freqs.size() > 255 ? 255 : st.freqs.size());
    range.num_channels = range.num_frequency;
    for (size_t i = 0; i < st.freqs.size() && i < IW_MAX_FREQUENCIES; ++i) {
        range.freq[i].m = st.freqs[i].m;
        range.freq[i].e = st.freqs[i].e;
        range.freq[i].i = static_cast<__u8>(i + 1);
    }
    memcpy(buf, &range, sizeof range);
    wrq->u.data.length = sizeof range;
    return 0;
}

int simulated(unsigned long request, struct iwreq* wrq) {
    char name[IFNAMSIZ + 1] = {0};
    memcpy(name, wrq->ifr_name, IFNAMSIZ);
    wifisim::State st;
    if (!wifisim::load(name, st)) {
        errno = ENODEV;
        return -1;
    }
    switch (request) {
        case SIOCGIWRANGE:
            return answer_range(st, wrq);
        case SIOCGIWAP:
            wrq->u.ap_addr.sa_family = 1;  // ARPHRD_ETHER
            memcpy(wrq->u.ap_addr.sa_data, st.bssid, 6);
            return 0;
        case SIOCGIWFREQ:
            // The driver reports its channel number in m.
            wrq->u.freq.m = st.channel;
            wrq->u.freq.e = 0;
            wrq->u.freq.i = 0;
            wrq->u.freq.flags = IW_FREQ_FIXED;
            return 0;
        default:
            errno = EOPNOTSUPP;
            return -1;
    }
}

}  // namespace

int wext_ioctl(int sock, unsigned long request, struct iwreq* wrq) {
    if (!wrq) {
        errno = EFAULT;
        return -1;
    }
    if (common::on_build_host()) {
        // The request still needs the socket the device would use.
        if (sock < 0) {
            errno = EBADF;
            return -1;
        }
        return simulated(request, wrq);
    }
    return ioctl(sock, request, wrq);
}
