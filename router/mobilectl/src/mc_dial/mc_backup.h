// The WAN backup switch and the hybrid-mesh state as the dial supervision uses
// them.
#pragma once

struct _DIAL_CTX;

// Whether this router can fall back to its mobile link.
bool dial_backup_supported();
void dial_backup_sw_on(_DIAL_CTX* ctx);
void dial_backup_sw_off(_DIAL_CTX* ctx);

// The hybrid mesh: on or off, its state (0 is hybrid_disable), and its reset.
bool hybrid_mesh_enabled();
int hybrid_state();
void hybrid_state_reset(_DIAL_CTX* ctx);
