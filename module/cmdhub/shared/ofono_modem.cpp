#include "ofono_modem.h"

std::atomic<ofono_modem*> ofono_current_modem{nullptr};

ofono_modem* ofono_modem_handle() {
    return ofono_current_modem.load();
}
