#include "libubox/ustream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Each direction keeps one growing ustream_buf: data..tail is the pending
// text, always followed by a NUL so readers may treat it as a string.
namespace {

constexpr int kDefaultReadMax = 256 * 1024;
constexpr int kReadChunk = 4096;

ustream_buf* buf_reserve(ustream_buf_list* l, size_t more) {
    ustream_buf* b = l->head;
    size_t used = b ? static_cast<size_t>(b->tail - b->data) : 0;
    size_t start = b ? static_cast<size_t>(b->data - b->head) : 0;
    size_t cap = b ? static_cast<size_t>(b->end - b->head) : 0;
    if (b && start + used + more + 1 <= cap) return b;
    if (b && used + more + 1 <= cap) {
        memmove(b->head, b->data, used);
        b->data = b->head;
        b->tail = b->data + used;
        *b->tail = 0;
        return b;
    }
    size_t ncap = cap ? cap * 2 : 4096;
    while (ncap < used + more + 1) ncap *= 2;
    ustream_buf* nb = static_cast<ustream_buf*>(malloc(sizeof(ustream_buf) + ncap));
    if (!nb) return nullptr;
    nb->next = nullptr;
    nb->data = nb->head;
    if (used) memcpy(nb->head, b->data, used);
    nb->tail = nb->head + used;
    nb->end = nb->head + ncap;
    *nb->tail = 0;
    free(b);
    l->head = l->data_tail = l->tail = nb;
    l->buffers = 1;
    return nb;
}

void buf_append(ustream_buf_list* l, const char* data, size_t len) {
    ustream_buf* b = buf_reserve(l, len);
    if (!b) return;
    memcpy(b->tail, data, len);
    b->tail += len;
    *b->tail = 0;
    l->data_bytes += static_cast<int>(len);
}

void buf_consume(ustream_buf_list* l, size_t len) {
    ustream_buf* b = l->head;
    if (!b) return;
    size_t used = static_cast<size_t>(b->tail - b->data);
    if (len > used) len = used;
    b->data += len;
    l->data_bytes -= static_cast<int>(len);
    if (b->data == b->tail) {
        b->data = b->tail = b->head;
        *b->tail = 0;
    }
}

void buf_free(ustream_buf_list* l) {
    free(l->head);
    l->head = l->data_tail = l->tail = nullptr;
    l->data_bytes = 0;
    l->buffers = 0;
}

void state_change_cb(uloop_timeout* t) {
    ustream* s = container_of(t, ustream, state_change);
    if (s->notify_state) s->notify_state(s);
}

ustream_fd* as_fd(ustream* s) {
    return container_of(s, ustream_fd, stream);
}

void fd_update_events(ustream_fd* sf) {
    ustream* s = &sf->stream;
    unsigned flags = 0;
    if (!s->eof && !s->read_blocked) flags |= ULOOP_READ;
    if (s->w.data_bytes > 0 && !s->write_error) flags |= ULOOP_WRITE;
    if (flags)
        uloop_fd_add(&sf->fd, flags);
    else
        uloop_fd_delete(&sf->fd);
}

void fd_read_pending(ustream_fd* sf) {
    ustream* s = &sf->stream;
    int total = 0;
    int max = s->r.buffer_len * s->r.max_buffers;
    if (max <= 0) max = kDefaultReadMax;
    while (!s->eof && !s->read_blocked) {
        if (s->r.data_bytes >= max) {
            s->read_blocked = static_cast<read_blocked_reason>(s->read_blocked | READ_BLOCKED_FULL);
            break;
        }
        ustream_buf* b = buf_reserve(&s->r, kReadChunk);
        if (!b) break;
        ssize_t n = read(sf->fd.fd, b->tail, kReadChunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            s->eof = true;
            ustream_state_change(s);
            break;
        }
        if (n == 0) {
            s->eof = true;
            ustream_state_change(s);
            break;
        }
        b->tail += n;
        *b->tail = 0;
        s->r.data_bytes += static_cast<int>(n);
        total += static_cast<int>(n);
    }
    fd_update_events(sf);
    if (total > 0 && s->notify_read) s->notify_read(s, total);
}

// Writes out what the buffer holds; false when the descriptor failed.
bool fd_flush(ustream_fd* sf) {
    ustream* s = &sf->stream;
    int written = 0;
    while (s->w.data_bytes > 0) {
        ustream_buf* b = s->w.head;
        ssize_t n = write(sf->fd.fd, b->data, static_cast<size_t>(b->tail - b->data));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            s->write_error = true;
            buf_consume(&s->w, static_cast<size_t>(s->w.data_bytes));
            ustream_state_change(s);
            fd_update_events(sf);
            return false;
        }
        buf_consume(&s->w, static_cast<size_t>(n));
        written += static_cast<int>(n);
    }
    fd_update_events(sf);
    if (written > 0 && s->notify_write) s->notify_write(s, written);
    return true;
}

void fd_cb(uloop_fd* fd, unsigned int events) {
    ustream_fd* sf = container_of(fd, ustream_fd, fd);
    ustream* s = &sf->stream;
    if (events & ULOOP_WRITE) {
        if (!fd_flush(sf)) return;
    }
    if (events & ULOOP_READ) fd_read_pending(sf);
    if (fd->eof && !s->eof && !(events & ULOOP_READ)) {
        s->eof = true;
        ustream_state_change(s);
        fd_update_events(sf);
    }
}

int fd_write(ustream* s, const char* buf, int len, bool) {
    ustream_fd* sf = as_fd(s);
    ssize_t n = write(sf->fd.fd, buf, static_cast<size_t>(len));
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
        return -1;
    }
    return static_cast<int>(n);
}

void fd_free(ustream* s) {
    ustream_fd* sf = as_fd(s);
    uloop_fd_delete(&sf->fd);
}

void fd_set_read_blocked(ustream* s) {
    fd_update_events(as_fd(s));
}

bool fd_poll(ustream* s) {
    fd_read_pending(as_fd(s));
    return s->r.data_bytes > 0;
}

}  // namespace

extern "C" {

void ustream_fd_init(struct ustream_fd* sf, int fd) {
    ustream* s = &sf->stream;
    // Keep the caller's callbacks, reset the rest.
    void (*nr)(ustream*, int) = s->notify_read;
    void (*nw)(ustream*, int) = s->notify_write;
    void (*ns)(ustream*) = s->notify_state;
    bool string_data = s->string_data;
    *s = ustream{};
    s->notify_read = nr;
    s->notify_write = nw;
    s->notify_state = ns;
    s->string_data = string_data;
    s->state_change.cb = state_change_cb;
    s->write = fd_write;
    s->free = fd_free;
    s->set_read_blocked = fd_set_read_blocked;
    s->poll = fd_poll;
    s->r.buffer_len = kReadChunk;
    s->r.max_buffers = kDefaultReadMax / kReadChunk;
    s->w.buffer_len = kReadChunk;

    sf->fd = uloop_fd{};
    sf->fd.fd = fd;
    sf->fd.cb = fd_cb;
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    fd_update_events(sf);
}

void ustream_free(struct ustream* s) {
    if (s->free) s->free(s);
    uloop_timeout_cancel(&s->state_change);
    buf_free(&s->r);
    buf_free(&s->w);
}

char* ustream_get_read_buf(struct ustream* s, int* buflen) {
    ustream_buf* b = s->r.head;
    if (!b || s->r.data_bytes == 0) {
        if (buflen) *buflen = 0;
        return nullptr;
    }
    if (buflen) *buflen = static_cast<int>(b->tail - b->data);
    return b->data;
}

void ustream_consume(struct ustream* s, int len) {
    if (len <= 0) return;
    buf_consume(&s->r, static_cast<size_t>(len));
    if ((s->read_blocked & READ_BLOCKED_FULL) &&
        s->r.data_bytes < s->r.buffer_len * s->r.max_buffers) {
        s->read_blocked = static_cast<read_blocked_reason>(s->read_blocked & ~READ_BLOCKED_FULL);
        if (s->set_read_blocked) s->set_read_blocked(s);
    }
}

int ustream_read(struct ustream* s, char* buf, int buflen) {
    int len = 0;
    char* data = ustream_get_read_buf(s, &len);
    if (!data || buflen <= 0) return 0;
    if (len > buflen) len = buflen;
    memcpy(buf, data, static_cast<size_t>(len));
    ustream_consume(s, len);
    return len;
}

int ustream_write(struct ustream* s, const char* buf, int len, bool more) {
    if (s->write_error || len < 0) return 0;
    int done = 0;
    if (s->w.data_bytes == 0 && s->write) {
        done = s->write(s, buf, len, more);
        if (done < 0) {
            s->write_error = true;
            ustream_state_change(s);
            return 0;
        }
    }
    if (done < len) buf_append(&s->w, buf + done, static_cast<size_t>(len - done));
    if (s->set_read_blocked && s->write == fd_write) fd_update_events(as_fd(s));
    return len;
}

int ustream_vprintf(struct ustream* s, const char* format, va_list arg) {
    va_list copy;
    va_copy(copy, arg);
    int len = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (len < 0) return -1;
    char* text = static_cast<char*>(malloc(static_cast<size_t>(len) + 1));
    if (!text) return -1;
    vsnprintf(text, static_cast<size_t>(len) + 1, format, arg);
    int r = ustream_write(s, text, len, false);
    free(text);
    return r;
}

int ustream_printf(struct ustream* s, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = ustream_vprintf(s, format, ap);
    va_end(ap);
    return r;
}

bool ustream_write_pending(struct ustream* s) {
    if (s->write_error) return false;
    if (s->write == fd_write) fd_flush(as_fd(s));
    return s->w.data_bytes == 0;
}

void ustream_set_read_blocked(struct ustream* s, bool set) {
    int v = s->read_blocked;
    if (set)
        v |= READ_BLOCKED_USER;
    else
        v &= ~READ_BLOCKED_USER;
    s->read_blocked = static_cast<read_blocked_reason>(v);
    if (s->set_read_blocked) s->set_read_blocked(s);
}

void ustream_state_change(struct ustream* s) {
    uloop_timeout_set(&s->state_change, 0);
}

bool ustream_poll(struct ustream* s) {
    return s->poll ? s->poll(s) : false;
}

}  // extern "C"
