// A client's byte stream as the socket service reads it. First the frame
// cutting alone: cut into reads as the input says, reassembled into frames,
// each frame classified; whole frames are taken in order, at most one frame's
// worth stays pending, and a command line is one line that fits the text field.
// Then the same reads go to the running service over its socket, its serving
// loop dispatching each frame (the hub's own rows, the rest to the modem
// library), followed by what completes the last frame and a frame of our own:
// every reply is a whole frame with its text ended, and the service answers
// ours, or drops the client, within a few seconds.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "at_port.h"
#include "at_service.h"
#include "cmdbase/at_request.h"
#include "common/device_path.h"
#include "fuzz_root.h"

namespace {

constexpr int32_t kOurSeq = 0x5eaf00d;

// Only its address is used: the service's router and the port's binding.
alignas(void*) char g_router_tag[1];

ATService* service() {
    static ATService* svc = [] {
        kr_fuzz_use_own_root();
        std::error_code ec;
        std::filesystem::create_directories(device_path("/mnt/data"), ec);
        CmdHub* hub = reinterpret_cast<CmdHub*>(g_router_tag);
        ATPortLinks links;
        links.host_output = [](const std::string&) {};
        links.host_urc_output = [](const std::string&) {};
        links.wake_session = [] {};
        links.send_to_modem = [](ATRequest*, ATResponse* rsp) {
            rsp->AppendResponse("\r\nOK\r\n");
        };
        links.edit_mode = [] { return 0; };
        zor_at_port_bind(hub, links);
        auto* s = new ATService(hub);  // serves until the run ends
        s->StartWork();
        return s;
    }();
    return svc;
}

int connect_service() {
    std::string path = device_path(AT_SERVICE_SOCK);
    for (int tries = 0; tries < 500; tries++) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
        close(fd);
        usleep(10000);  // the service's thread has not bound the socket yet
    }
    std::abort();
}

bool send_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;  // the service dropped the client
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Reads reply frames until ours; false when the service closed the client.
bool read_replies(int fd) {
    ATSockStream in;
    std::vector<char> buf(2 * sizeof(ATSockFrame));
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The fuzzer's own timer signal can end a wait early; only silence is a hang.
        int ready;
        do ready = poll(&p, 1, 10000);
        while (ready < 0 && errno == EINTR);
        if (ready <= 0) std::abort();  // the service hangs
        ssize_t n = read(fd, buf.data(), buf.size());
        if (n <= 0) return false;
        in.Append(buf.data(), static_cast<size_t>(n));
        ATSockFrame f;
        while (in.Next(&f)) {
            if (f.type != AT_FRAME_CMD && f.type != AT_FRAME_URC) std::abort();
            if (f.text[AT_SERVICE_TEXT_LEN - 1] != '\0') std::abort();
            if (f.type == AT_FRAME_CMD && f.seq == kOurSeq) return true;
        }
    }
}

void check_cutting(const uint8_t* data, size_t size) {
    ATSockStream stream;
    size_t i = 0, fed = 0, taken = 0;
    while (i < size) {
        // Two bytes give the length of each read.
        size_t len =
            i + 1 < size ? (size_t(data[i]) << 8 | data[i + 1]) % (2 * sizeof(ATSockFrame)) : 1;
        i += 2;
        if (i > size) break;
        len = std::min(len, size - i);
        stream.Append(reinterpret_cast<const char*>(data + i), len);
        i += len;
        fed += len;
        ATSockFrame f;
        while (stream.Next(&f)) {
            ++taken;
            int32_t seq = 0;
            std::string line;
            if (at_sock_frame_check(f, &seq, &line) != SockFrameKind::Command) continue;
            if (line.empty() || line.size() >= AT_SERVICE_TEXT_LEN) abort();
            size_t end = line.find_first_of("\r\n");
            if (end != std::string::npos &&
                line.find_first_not_of("\r\n", end) != std::string::npos)
                abort();
        }
        if (stream.Pending() >= sizeof(ATSockFrame)) abort();
        if (taken * sizeof(ATSockFrame) + stream.Pending() != fed) abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8 * sizeof(ATSockFrame)) return 0;
    check_cutting(data, size);
    (void)service();
    int fd = connect_service();
    size_t i = 0, sent = 0;
    bool open = true;
    while (open && i + 2 <= size) {
        size_t len = (size_t(data[i]) << 8 | data[i + 1]) % (2 * sizeof(ATSockFrame));
        i += 2;
        len = std::min(len, size - i);
        open = send_all(fd, reinterpret_cast<const char*>(data + i), len);
        i += len;
        sent += len;
    }
    if (open) {
        // what completes the last frame, then ours
        std::string tail((sizeof(ATSockFrame) - sent % sizeof(ATSockFrame)) % sizeof(ATSockFrame),
                         '\0');
        ATSockFrame ours;
        at_sock_frame_fill(&ours, AT_FRAME_CMD, kOurSeq, "AT+CURCMODE?", 12);
        tail.append(reinterpret_cast<const char*>(&ours), sizeof ours);
        if (send_all(fd, tail.data(), tail.size())) (void)read_replies(fd);
    }
    close(fd);
    return 0;
}
