// Every absolute path of the device goes through device_path().
//
// With DEVICE_ROOT unset the path is returned as it is, as on the device.
// With DEVICE_ROOT=/some/dir, "/etc/x.ini" becomes "/some/dir/etc/x.ini".
// Relative paths are returned unchanged.
#pragma once

#include <string>

namespace common {

// The device root, or "" when DEVICE_ROOT is unset or empty (read on every call,
// so tests may set it at run time).
std::string device_root();

// True when a device root is set (we run on a build host).
bool on_build_host();

std::string device_path(const std::string& path);

// The file a device path names, every symbolic link followed as the device
// would see it (an absolute target is a path of the device, so it stays under
// the root). "" when the path leaves the root, loops or a part is missing.
std::string device_realpath(const std::string& path);

}  // namespace common

using common::device_path;
using common::device_realpath;
