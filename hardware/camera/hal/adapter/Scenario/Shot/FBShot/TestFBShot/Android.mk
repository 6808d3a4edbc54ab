# Builds test_fbshot for the device with ndk-build or the platform tree's own build, against
# the platform's libraries named in FBSHOT_PLATFORM_LIBRARIES.
#
# FBSHOT_PLATFORM_LIBRARIES: the libraries that provide SensorHal,
# android::NSShot::Ormix_facebeauty and __xlog_buf_printf. A word ending in .so is a library
# file (a copy pulled from the device's /system/lib), linked as it is; any other word is a
# module name (in the platform tree, the platform's own; with ndk-build, a
# PREBUILT_SHARED_LIBRARY the vendor declares). Set it on the command line, in the
# environment or, in the platform tree, in the board's configuration.
LOCAL_PATH := $(call my-dir)

# The repository's root, where platform/ holds the platform's declarations.
FBSHOT_TOP := $(LOCAL_PATH)/../../../../../../../..

ifneq ($(strip $(FBSHOT_PLATFORM_LIBRARIES)),)

include $(CLEAR_VARS)
LOCAL_MODULE := test_fbshot
# 32-bit ARM code in a platform tree that builds 64-bit too (Application.mk's ABI for ndk-build).
LOCAL_MULTILIB := 32
# The program's sources, one file name a line in sources.txt (lines opening with # are comments),
# which CMake reads too. By $(shell), as the make 3.81 of older platform trees has no $(file <).
LOCAL_SRC_FILES := $(shell sed '/^#/d' $(LOCAL_PATH)/sources.txt)
LOCAL_C_INCLUDES := $(LOCAL_PATH) $(FBSHOT_TOP)/platform
# As the CMake build: C++17 without extensions, its warnings, no exceptions, and source paths
# in the binary (the log entry's file name) relative to the repository.
LOCAL_CPPFLAGS := -std=c++17 -Wall -Wextra -fno-exceptions \
    -fmacro-prefix-map=$(abspath $(FBSHOT_TOP))/=
LOCAL_SHARED_LIBRARIES := $(filter-out %.so,$(FBSHOT_PLATFORM_LIBRARIES))
LOCAL_LDLIBS := $(filter %.so,$(FBSHOT_PLATFORM_LIBRARIES))
include $(BUILD_EXECUTABLE)

else ifdef TARGET_ARCH_ABI
# ndk-build, which builds this program alone: stop and say what to set.
$(error FBSHOT_PLATFORM_LIBRARIES is empty: set it to the libraries that provide SensorHal, \
android::NSShot::Ormix_facebeauty and __xlog_buf_printf (library files ending in .so, or \
module names))
endif
# The platform tree reads every Android.mk for every build: a product that does not set
# FBSHOT_PLATFORM_LIBRARIES does not build this program, and its build goes on.
