// Records whose size a device interface fixes in bytes.
//
//   KR_ASSERT_DEVICE_SIZE(VoiceBandMessage, 12);
//
// checks sizeof(type) == bytes when building for a 32-bit target (the module and
// the router are both 32-bit); on a 64-bit build host, where pointers and longs
// are wider, it checks nothing. Write such records with fixed-width types.
#pragma once

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
#define KR_ASSERT_DEVICE_SIZE(type, bytes) \
    static_assert(sizeof(type) == (bytes), #type " must be " #bytes " bytes on the device")
#else
#define KR_ASSERT_DEVICE_SIZE(type, bytes) static_assert(sizeof(type) > 0, #type " is complete")
#endif
