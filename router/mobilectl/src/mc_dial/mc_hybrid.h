// The hybrid-mesh role of this router: main router (FAP) or satellite with a
// mobile link (TRE), from uci and the device identity file.
#pragma once

// 3 FAP (role 3), 2 TRE (role 1 and check_TargetRE_enable), 1 other role-1
// routers, 0 roles 0 and 2.
int hybrid_check_mode();
bool hybrid_is_fap();
// The first word of /tmp/fwident-device-id holds the "deviceid" option of the
// first hybrid_mesh_settings section.
bool check_TargetRE_enable();
// hybrid_mesh_settings.info.enable contains "true".
bool hybridmesh_support();
