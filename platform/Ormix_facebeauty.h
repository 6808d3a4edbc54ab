// Declaration of the platform's face-beauty single-shot class.
#ifndef PLATFORM_ORMIX_FACEBEAUTY_H
#define PLATFORM_ORMIX_FACEBEAUTY_H

#include <cstdint>

#include "face_metadata.h"

namespace android {
namespace NSShot {

// Shot command codes understood by sendCommand.
enum {
    eCmd_capture = 4,
};

// The face-beauty shot of the closed camera libraries. The order of the virtual
// operations is the library's own and binds; the driver constructs the object and calls
// only setFaceMetadata and sendCommand. Every operation returns false on failure.
class Ormix_facebeauty {
public:
    Ormix_facebeauty(const char* name, uint32_t shotMode, int32_t openId);
    virtual ~Ormix_facebeauty();

    virtual bool setCallback(void* user);
    virtual bool sendCommand(uint32_t cmd, uint32_t arg1, uint32_t arg2);
    virtual bool setShotParam(const void* param, uint32_t size);
    // The shot keeps the address: the record and its arrays must outlive the object.
    virtual bool setFaceMetadata(FaceMetadata* faces);
    virtual bool setJpegParam(const void* param, uint32_t size);

private:
    int mSerial;  // the library's own per-object state
};

}  // namespace NSShot
}  // namespace android

#endif
