// The QoS and TFT commands, on the hub's pass-through with reply reformatting.
#pragma once

#include "reply_format.h"

int zor_at_exec_qos(ATCmdContext* ctx);
