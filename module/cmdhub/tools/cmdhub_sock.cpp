// cmdhub-sock: one AT line over the hub's local socket, or its URCs.
//   cmdhub-sock 'AT+CSQ'         prints the reply
//   cmdhub-sock -l [-n N]        prints URCs (N of them, or until killed)
// -s PATH names the socket (default /mnt/data/.sdk.sock under DEVICE_ROOT),
// -t SEC the time-out (default 10; 0 waits for ever).
// Exits 0 on a reply that ends in a success (OK, CONNECT), 1 on any other (an
// error result such as ERROR, +CME ERROR or NO CARRIER, or a text without a
// final result line), no reply within the time-out or no hub, 2 on a usage
// error; -l exits 1 when the time-out ends it before N URCs came. The tool
// sends one line and never leaves an SMS text entry open behind it: after the
// prompt it ends the entry with ESC (nothing is sent) and exits 1.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "at_service.h"
#include "common/device_path.h"

namespace {

bool read_frame(int fd, ATSockFrame* f, int timeout_ms) {
    size_t got = 0;
    auto* p = reinterpret_cast<char*>(f);
    while (got < sizeof *f) {
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, timeout_ms) <= 0) return false;
        ssize_t n = read(fd, p + got, sizeof *f - got);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    f->text[AT_SERVICE_TEXT_LEN - 1] = '\0';
    return true;
}

bool ends_in_prompt(const std::string& reply) {
    return reply.size() >= 2 && reply.compare(reply.size() - 2, 2, "> ") == 0;
}

// Whether the reply ends in a success: its last line is OK or CONNECT (with
// its rate). An error result, and a text that ends in no final result line
// at all, are no success.
bool ends_in_success(const std::string& reply) {
    size_t end = reply.find_last_not_of("\r\n");
    if (end == std::string::npos) return false;
    size_t start = reply.find_last_of("\r\n", end);
    start = start == std::string::npos ? 0 : start + 1;
    const std::string last = reply.substr(start, end + 1 - start);
    return last == "OK" || last == "CONNECT" || last.compare(0, 8, "CONNECT ") == 0;
}

// Sends one command frame and reads its reply (URCs in between are skipped).
bool call(int fd, int32_t seq, const std::string& text, int timeout_ms, ATSockFrame* f) {
    std::memset(f, 0, sizeof *f);
    f->type = AT_FRAME_CMD;
    f->seq = seq;
    std::snprintf(f->text, sizeof f->text, "%s", text.c_str());
    if (send(fd, f, sizeof *f, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof *f)) return false;
    for (;;) {
        if (!read_frame(fd, f, timeout_ms)) {
            std::fprintf(stderr, "cmdhub-sock: no reply\n");
            return false;
        }
        if (f->type == AT_FRAME_CMD && f->seq == seq) return true;
    }
}

int usage() {
    std::fprintf(stderr, "usage: cmdhub-sock [-s socket] [-t sec] AT-line | -l [-n count]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = device_path(AT_SERVICE_SOCK);
    bool listen_mode = false;
    long count = -1;
    int timeout_s = 10;
    int opt;
    while ((opt = getopt(argc, argv, "s:ln:t:")) != -1) {
        switch (opt) {
            case 's':
                path = optarg;
                break;
            case 'l':
                listen_mode = true;
                break;
            case 'n':
                count = std::atol(optarg);
                break;
            case 't':
                timeout_s = std::atoi(optarg);
                break;
            default:
                return usage();
        }
    }
    if (!listen_mode && optind + 1 != argc) return usage();
    int timeout_ms = timeout_s > 0 ? timeout_s * 1000 : -1;

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof addr.sun_path) return usage();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
        std::fprintf(stderr, "cmdhub-sock: cannot connect to %s: %s\n", path.c_str(),
                     strerror(errno));
        return 1;
    }
    ATSockFrame f;
    if (listen_mode) {
        for (long i = 0; count < 0 || i < count;) {
            if (!read_frame(fd, &f, timeout_ms)) return 1;
            if (f.type != AT_FRAME_URC) continue;
            std::fputs(f.text, stdout);
            if (!*f.text || f.text[std::strlen(f.text) - 1] != '\n') std::fputs("\n", stdout);
            std::fflush(stdout);
            ++i;
        }
        return 0;
    }
    const int32_t seq = static_cast<int32_t>(getpid());
    if (!call(fd, seq, std::string(argv[optind]) + "\r", timeout_ms, &f)) return 1;
    std::fputs(f.text, stdout);
    if (ends_in_prompt(f.text)) {
        // the text would have to follow in a line of its own: none comes
        std::fprintf(stderr, "cmdhub-sock: SMS text entry ended with ESC, nothing sent\n");
        call(fd, seq + 1, "\x1b", timeout_ms, &f);
        return 1;
    }
    return ends_in_success(f.text) ? 0 : 1;
}
