// Order keys of the section-table rows whose order the system relies on.
// Smaller keys come first; rows with equal keys stand in source order (at_cmd_table.h).
#pragma once

enum ZorAtRowOrder {
    // Start-up hooks, phase "0": log output, then GPIO (which starts the
    // timed-callback service), then the key-value store that needs it.
    ZOR_AT_ORDER_HOOK0_LOG_OUTPUT = 100,
    ZOR_AT_ORDER_HOOK0_GPIO = 110,
    ZOR_AT_ORDER_HOOK0_KV = 120,
    // Phase "1": deferred-call registry, D-Bus thread, oFono worker.
    ZOR_AT_ORDER_HOOK1_IDLE = 200,
    ZOR_AT_ORDER_HOOK1_DBUS = 210,
    ZOR_AT_ORDER_HOOK1_OFONO = 220,
    // Phase "2": modem defaults, phase-2 sequence, multi-PDN, NV volume check (last).
    ZOR_AT_ORDER_HOOK2_CP_DEFAULTS = 300,
    ZOR_AT_ORDER_HOOK2_PHASE2 = 310,
    ZOR_AT_ORDER_HOOK2_MPDN = 320,
    ZOR_AT_ORDER_HOOK2_NV_CHECK = 330,
    // RING: the ring-indicator row keeps the URC text before the call row reads it.
    ZOR_AT_ORDER_URC_RING_PM = 400,
    ZOR_AT_ORDER_URC_RING_CALL = 410,
    // ^DSCI: call audio before the call table.
    ZOR_AT_ORDER_URC_DSCI_AUDIO = 420,
    ZOR_AT_ORDER_URC_DSCI_CALL = 430,
    // Every other row.
    ZOR_AT_ORDER_ANY = 1000,
};
