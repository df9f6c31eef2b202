// Feeds modem output through a pipe to the channel line reader, in normal or
// reading mode, and hands every line to the line handling of the reader.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "fuzz_root.h"
#include "kestrel/atchannel.h"
#include "ril_internal.h"

static void on_unsolicited(int, const char*, const char*) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 60000) return 0;
    kr_fuzz_use_own_root();
    int fds[2];
    if (pipe(fds) < 0) return 0;
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    ssize_t ignored = write(fds[1], data + 1, size - 1);
    (void)ignored;
    close(fds[1]);
    read_sms_flag = data[0] & 1;
    read_sms_channelid = 0;
    setCmgrBeginFlag = (data[0] >> 1) & 1;
    AtChannelRecord* ch = at_open(fds[0], 0, "Fuzz", on_unsolicited);
    if (ch) {
        kestrel::read_waiting_lines(ch);
        at_close(ch);
    } else {
        close(fds[0]);
    }
    read_sms_flag = 0;
    return 0;
}
