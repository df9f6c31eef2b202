#include "at_service.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "at_dispatch.h"
#include "at_port.h"
#include "at_reply.h"
#include "at_session.h"
#include "cmdbase/at_request.h"
#include "common/device_path.h"
#include "common/log.h"
#include "libat_transport.h"
#include "reply_format.h"

void at_sock_frame_fill(ATSockFrame* f, int32_t type, int32_t seq, const char* text, size_t len) {
    std::memset(f, 0, sizeof *f);
    f->type = type;
    f->seq = seq;
    len = std::min(len, static_cast<size_t>(AT_SERVICE_TEXT_LEN - 1));
    if (text) std::memcpy(f->text, text, len);
}

bool at_sock_frame_parse(const void* data, size_t len, int32_t* seq, std::string* line) {
    if (len < sizeof(ATSockFrame)) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (bytes[0] == 0) return false;
    ATSockFrame f;
    std::memcpy(&f, data, sizeof f);
    *seq = f.seq;
    line->assign(f.text, strnlen(f.text, AT_SERVICE_TEXT_LEN));
    return true;
}

SockFrameKind at_sock_frame_check(const ATSockFrame& f, int32_t* seq, std::string* line) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&f);
    if (bytes[0] == 0) return SockFrameKind::Ignored;
    if (f.type != AT_FRAME_CMD && f.type != AT_FRAME_URC) return SockFrameKind::NotFrames;
    *seq = f.seq;
    // Hub to client only.
    if (f.type != AT_FRAME_CMD) return SockFrameKind::Refused;
    size_t len = strnlen(f.text, AT_SERVICE_TEXT_LEN);
    if (len == AT_SERVICE_TEXT_LEN) return SockFrameKind::Refused;  // the field always ends in NUL
    line->assign(f.text, len);
    // One command line a frame: nothing may follow its first line end.
    size_t end = line->find_first_of("\r\n");
    if (end != std::string::npos && line->find_first_not_of("\r\n", end) != std::string::npos)
        return SockFrameKind::Refused;
    if (line->find_first_not_of("\r\n ") == std::string::npos) return SockFrameKind::Refused;
    return SockFrameKind::Command;
}

namespace {

// A reply of the modem to a text, as the host gets it: on a line of its own.
std::string framed_as_host(const std::string& reply) {
    return reply.compare(0, 2, "\r\n") == 0 ? reply : "\r\n" + reply;
}

}  // namespace

bool ATSockStream::Next(ATSockFrame* out) {
    if (buf_.size() < sizeof *out) return false;
    std::memcpy(out, buf_.data(), sizeof *out);
    buf_.erase(0, sizeof *out);
    return true;
}

ATService::ATService(CmdHub* router)
    : transport_(std::make_unique<LibatTransport>()), router_(router) {
    std::memset(&rx_, 0, sizeof rx_);
    common::make_pipe(wake_, O_CLOEXEC | O_NONBLOCK);
}

ATService::~ATService() = default;  // lives as long as the process

int ATService::StartWork() {
    LOG_D("%s: start server!!!!!!!!!!!!!!", "StartWork");
    CreateLocalSocket();
    CreateAcceptAndRWThread();
    return 0;
}

common::UniqueFd ATService::Create_ATService_Server() {
    LOG_D("%s: start create_ATService_Server!!!!!!!!", "Create_ATService_Server");
    common::UniqueFd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int fd = sock.get();
    if (fd < 0) {
        LOG_E("%s: listenfd fail!!!!!!!!", "Create_ATService_Server");
        return {};
    }
    std::string path = device_path(AT_SERVICE_SOCK);
    struct sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        LOG_E("%s: bind fail!!!!!!!!", "Create_ATService_Server");
        return {};
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    unlink(path.c_str());
    // Owner-only from the moment the file exists: Linux creates the file with
    // the socket's own mode (a process-wide umask would race other threads).
    fchmod(fd, 0600);
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
        LOG_E("%s: bind fail!!!!!!!!", "Create_ATService_Server");
        return {};
    }
    chmod(path.c_str(), 0600);
    if (listen(fd, 100) != 0) {
        LOG_E("%s: listen fail!!!!!!!!", "Create_ATService_Server");
        return {};
    }
    return sock;
}

void ATService::CreateLocalSocket() {
    listen_fd_ = Create_ATService_Server();
    if (!listen_fd_) LOG_E("%s: cannot create local socket server", "CreateLocalSocket");
}

void ATService::CreateAcceptAndRWThread() {
    pthread_t tid;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(
        &tid, &attr,
        [](void* self) -> void* {
            static_cast<ATService*>(self)->HandleAcceptandRW();
            return nullptr;
        },
        this);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        LOG_E("%s : Failed to create ATService AcceptAndRWThread!", "CreateAcceptAndRWThread");
}

void ATService::Wake() {
    if (wake_.write) {
        char b = 1;
        ssize_t n = write(wake_.write.get(), &b, 1);
        (void)n;  // a full pipe already wakes the thread
    }
}

void ATService::FlushLocked(Client* c) {
    while (!c->backlog.empty() && !c->dropped) {
        ssize_t n =
            send(c->fd.get(), c->backlog.data(), c->backlog.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c->backlog.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
        // A closed peer: it goes when its next read reports it.
        c->backlog.clear();
        break;
    }
}

void ATService::SendLocked(Client* c, const char* data, size_t len, const char* who) {
    if (c->dropped) return;
    bool was_empty = c->backlog.empty();
    c->backlog.append(data, len);
    FlushLocked(c);
    if (c->backlog.size() > kBacklogLimit) {
        LOG_W("%s : client %d does not read, dropped with %zu bytes unsent", who, c->fd.get(),
              c->backlog.size());
        c->dropped = true;
        c->backlog.clear();
        Wake();
    } else if (was_empty && !c->backlog.empty()) {
        Wake();  // the serving thread sends the rest when the socket takes it
    }
}

void ATService::RemoveClient(int fd) {
    int id = -1;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        auto it =
            std::find_if(clients_.begin(), clients_.end(),
                         [fd](const std::unique_ptr<Client>& c) { return c->fd.get() == fd; });
        if (it == clients_.end()) return;
        id = (*it)->id;
        clients_.erase(it);  // closes the socket
        --count_;
    }
    EndEntryOf(id, "went");
}

std::string ATService::EndEntryOf(int id, const char* why) {
    // an entry the modem left ends with this ESC refused, not sent
    if (id < 0 || (libat_entry_owner() != id && !libat_entry_left(id))) return "";
    // outside the mutex: the URC thread may need it while the modem answers
    LOG_W("client %d %s with its SMS text entry open: ended with ESC", id, why);
    libat_client_set(id);
    libat_reply_bound_set(kLibatEscBoundMs);
    ATRequest esc("\x1b");
    ATResponse rsp;
    transport_->SendToCPandWaitResponse(&esc, &rsp);
    libat_reply_bound_set(0);
    libat_client_set(LIBAT_CLIENT_HUB);
    return framed_as_host(
        zor_at_reply_postprocess(rsp.GetReponse(), rsp.GetResultType(), zor_at_cmee_line()));
}

int ATService::EntryDue(int* wait_ms) {
    *wait_ms = -1;
    const int owner = libat_entry_owner();
    if (owner < 2) return -1;  // none, or the host's
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        libat_entry_deadline() - std::chrono::steady_clock::now());
    if (left.count() <= 0) return owner;
    *wait_ms = static_cast<int>(left.count()) + 1;
    return -1;
}

void ATService::HandleAcceptandRW() {
    for (;;) {
        std::vector<int> gone;
        fd_set rd, wr;
        FD_ZERO(&rd);
        FD_ZERO(&wr);
        int maxfd = -1;
        auto add = [&maxfd](int fd, fd_set* set) {
            FD_SET(fd, set);
            maxfd = std::max(maxfd, fd);
        };
        if (listen_fd_) add(listen_fd_.get(), &rd);
        if (wake_.read) add(wake_.read.get(), &rd);
        {
            std::lock_guard<std::mutex> lk(mutex_);
            for (auto& c : clients_) {
                if (c->dropped) {
                    gone.push_back(c->fd.get());
                    continue;
                }
                add(c->fd.get(), &rd);
                if (!c->backlog.empty()) add(c->fd.get(), &wr);
            }
        }
        for (int fd : gone) RemoveClient(fd);
        if (!gone.empty()) continue;
        int wait_ms = -1;
        const int due = EntryDue(&wait_ms);
        if (due >= 0) {
            // the client's +CMGS (or the last part of its text) gets its end
            const std::string answer = EndEntryOf(due, "sent nothing more");
            for (auto& c : clients_) {
                if (c->id != due) continue;
                c->entry_text.clear();
                if (!answer.empty()) SendReply(c.get(), c->entry_seq, answer);
            }
            continue;
        }
        if (maxfd < 0) {
            pause();  // nothing to serve
            continue;
        }
        struct timeval tv = {wait_ms / 1000, (wait_ms % 1000) * 1000};
        if (select(maxfd + 1, &rd, &wr, nullptr, wait_ms >= 0 ? &tv : nullptr) < 0) {
            if (errno != EINTR) LOG_E("%s : select failure!", "HandleAcceptandRW");
            continue;
        }
        if (wake_.read && FD_ISSET(wake_.read.get(), &rd)) {
            char buf[64];
            while (read(wake_.read.get(), buf, sizeof buf) > 0) {
            }
        }
        {
            std::lock_guard<std::mutex> lk(mutex_);
            for (auto& c : clients_)
                if (FD_ISSET(c->fd.get(), &wr)) FlushLocked(c.get());
        }
        if (listen_fd_ && FD_ISSET(listen_fd_.get(), &rd)) DealClientAccept();
        // Only this thread changes the list, so a copy of the descriptors is stable.
        std::vector<int> ready;
        for (auto& c : clients_)
            if (FD_ISSET(c->fd.get(), &rd)) ready.push_back(c->fd.get());
        for (int fd : ready) {
            Client* c = nullptr;
            for (auto& p : clients_)
                if (p->fd.get() == fd) c = p.get();
            if (c) DealClientATCMD(c);
        }
    }
}

void ATService::DealClientAccept() {
    int fd = accept4(listen_fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        LOG_E("%s ATService server accept error\n", "DealClientAccept");
        return;
    }
    int replaced = -1;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        auto c = std::make_unique<Client>(
            Client{common::UniqueFd(fd), std::string(), false, ATSockStream(), next_id_++});
        if (count_ < limit_) {
            LOG_D("client fd is %d\n", fd);
            clients_.push_back(std::move(c));
            ++count_;
        } else {
            // The first 19 keep their places; the newest takes the last one's.
            LOG_W("client limit %d reached: client %d replaced by %d", limit_,
                  clients_.back()->fd.get(), fd);
            replaced = clients_.back()->id;
            clients_.back() = std::move(c);  // closes the replaced client's socket
        }
    }
    EndEntryOf(replaced, "was replaced");
}

void ATService::DealClientATCMD(Client* c) {
    int fd = c->fd.get();
    ssize_t n = read(fd, &rx_, sizeof rx_);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        RemoveClient(fd);
        return;
    }
    if (n < 0) return;
    // The socket is a stream: frames are taken whole, however the writes came.
    c->rx.Append(reinterpret_cast<const char*>(&rx_), static_cast<size_t>(n));
    ATSockFrame f;
    while (c->rx.Next(&f)) {
        if (!ServeFrame(c, f)) {
            RemoveClient(fd);
            return;
        }
    }
}

bool ATService::ServeEntryFrame(Client* c, const ATSockFrame& f) {
    int32_t seq = 0;
    std::string line;
    SockFrameKind kind = at_sock_frame_check(f, &seq, &line);
    if (kind == SockFrameKind::Ignored) return true;
    if (kind == SockFrameKind::NotFrames) return false;  // its going ends the entry
    if (f.type != AT_FRAME_CMD || strnlen(f.text, AT_SERVICE_TEXT_LEN) == AT_SERVICE_TEXT_LEN) {
        LOG_W("DealClientATCMD: frame of client %d in its SMS entry refused", c->fd.get());
        c->entry_text.clear();
        EndEntryOf(c->id, "sent a frame that is no text");
        SendReply(c, seq, "\r\nERROR\r\n");
        return true;
    }
    c->entry_text.append(f.text, strnlen(f.text, AT_SERVICE_TEXT_LEN));
    c->entry_seq = seq;
    const size_t end = c->entry_text.find_first_of("\x1a\x1b");
    // A text is bounded as the host's longest line is: one past it is no
    // message, and nothing of it goes.
    if ((end == std::string::npos ? c->entry_text.size() : end + 1) > ATSession::kMaxPendingInput) {
        LOG_W("DealClientATCMD: text of client %d past %zu bytes refused", c->fd.get(),
              ATSession::kMaxPendingInput);
        c->entry_text.clear();
        c->dropping_text = end == std::string::npos;
        EndEntryOf(c->id, "sent a text too long");
        SendReply(c, seq, "\r\nERROR\r\n");
        return true;
    }
    libat_client_set(c->id);
    if (end == std::string::npos) {
        // more of the text follows in a frame of its own; the answer comes
        // with the frame that ends it
        libat_entry_keep();
        libat_client_set(LIBAT_CLIENT_HUB);
        return true;
    }
    // what follows the Ctrl-Z or ESC is lost, as on the host port
    ATRequest req(c->entry_text.substr(0, end + 1));
    c->entry_text.clear();
    ATResponse rsp;
    LOG_D("SDK AT text of client %d to cp", c->id);
    transport_->SendToCPandWaitResponse(&req, &rsp);
    libat_client_set(LIBAT_CLIENT_HUB);
    SendReply(
        c, seq,
        framed_as_host(zor_at_reply_postprocess(zor_at_message_headers_for_host(rsp.GetReponse()),
                                                rsp.GetResultType(), zor_at_cmee_line())));
    return true;
}

void ATService::SendReply(Client* c, int32_t seq, std::string reply) {
    // The frame's text has room for 4095 bytes: a longer reply loses lines
    // before its final result line, never that line (the framing can push a
    // modem reply that fitted past the room).
    reply = zor_reply_fit(reply, AT_SERVICE_TEXT_LEN - 1);
    LOG_D("recv seq is %lu\n", static_cast<unsigned long>(static_cast<uint32_t>(seq)));
    ATSockFrame out;
    at_sock_frame_fill(&out, AT_FRAME_CMD, seq, reply.data(), reply.size());
    std::lock_guard<std::mutex> lk(mutex_);
    SendLocked(c, reinterpret_cast<const char*>(&out), sizeof out, "DealClientATCMD");
}

bool ATService::ServeFrame(Client* c, const ATSockFrame& f) {
    if (c->dropping_text) {
        int32_t seq = 0;
        std::string text;
        const SockFrameKind kind = at_sock_frame_check(f, &seq, &text);
        if (kind == SockFrameKind::NotFrames) return false;
        if (kind != SockFrameKind::Ignored && f.type == AT_FRAME_CMD) {
            text.assign(f.text, strnlen(f.text, AT_SERVICE_TEXT_LEN));
            c->dropping_text = text.find_first_of("\x1a\x1b") == std::string::npos;
        }
        return true;
    }
    // The frames of the client whose entry is open are its text, whatever
    // lines they hold, also once the modem has left the entry.
    if (libat_entry_owner() == c->id || libat_entry_left(c->id)) return ServeEntryFrame(c, f);
    int32_t seq = 0;
    std::string line;
    SockFrameKind kind = at_sock_frame_check(f, &seq, &line);
    if (kind == SockFrameKind::Ignored) return true;
    if (kind == SockFrameKind::NotFrames) {
        LOG_W("DealClientATCMD: client %d sends what cannot be frames (type %d), dropped",
              c->fd.get(), static_cast<int>(f.type));
        return false;
    }
    std::string reply;
    bool answered_early = false;
    if (kind == SockFrameKind::Refused) {
        LOG_W("DealClientATCMD: frame of client %d refused", c->fd.get());
        reply = "\r\nERROR\r\n";
    } else {
        ATRequest req(line);
        ATResponse rsp;
        libat_client_set(c->id);
        if (req.GetRequestType() == 1) {
            // The modem would repeat the last line of the hub's channel, which is
            // the host's or another program's: a client has no line there to repeat.
            LOG_W("DealClientATCMD: A/ of client %d refused", c->fd.get());
            rsp.BuildCommonResponse(RSP_TYPE_ERROR, 0);
            rsp.SetResultType(RSP_TYPE_ERROR);
        } else if (req.GetRequestType() == 0) {
            // No AT command: a modem ignores it and would keep the channel
            // waiting for a reply that never comes; the host's port answers it so.
            LOG_W("DealClientATCMD: line of client %d is no AT command", c->fd.get());
            rsp.BuildCommonResponse(RSP_TYPE_ERROR, 0);
            rsp.SetResultType(RSP_TYPE_ERROR);
        } else if (router_ && DispatchOwnLine(c, seq, &req, &rsp, &answered_early)) {
            LOG_D("SDK AT zor handle \n");
        } else {
            // Socket lines never reach the plug-ins.
            LOG_D("SDK AT send to cp\n");
            transport_->SendToCPandWaitResponse(&req, &rsp);
        }
        libat_client_set(LIBAT_CLIENT_HUB);
        if (answered_early) return true;  // its one reply has gone
        // A prompt: the frames that follow are the entry's text.
        if (libat_entry_owner() == c->id) {
            c->entry_text.clear();
            c->entry_seq = seq;
        }
        // Framed as the host would see the line, the error in the form the
        // line's CMEE gives (the host's +CMEE is the host's, not the client's).
        reply = zor_at_reply_postprocess(zor_at_message_headers_for_host(rsp.GetReponse()),
                                         rsp.GetResultType(), zor_at_cmee_line());
    }
    SendReply(c, seq, std::move(reply));
    return true;
}

bool ATService::DispatchOwnLine(Client* c, int32_t seq, ATRequest* req, ATResponse* rsp,
                                bool* answered_early) {
    // A final result a handler writes before its reply (a reboot's OK) is
    // this client's reply.
    const ZorAtLineWriter early = [this, c, seq, answered_early](const std::string& text) {
        SendReply(c, seq, text);
        *answered_early = true;
    };
    zor_at_set_line_writer(&early);
    const int handled = zor_at_cmd_dispatch(req, rsp);
    zor_at_set_line_writer(nullptr);
    return handled != 0;
}

void ATService::HandleUrcSend(const char* text, int len) {
    ATSockFrame f;
    at_sock_frame_fill(&f, AT_FRAME_URC, 0, text, len > 0 ? static_cast<size_t>(len) : 0);
    std::lock_guard<std::mutex> lk(mutex_);
    for (auto& c : clients_)
        SendLocked(c.get(), reinterpret_cast<const char*>(&f), sizeof f, "HandleUrcSend");
}
