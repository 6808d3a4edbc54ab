# What ndk-build builds test_fbshot for: 32-bit ARMv7 at Android API level 17, with the C++
# runtime linked in statically. C++17 is set by the Android.mk's LOCAL_CPPFLAGS, which the
# platform tree's build reads too.
APP_ABI := armeabi-v7a
APP_PLATFORM := android-17
APP_STL := c++_static
