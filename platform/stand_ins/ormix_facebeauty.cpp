// Host stand-in for the platform's face-beauty shot: numbers its objects and traces each call.
#include "Ormix_facebeauty.h"

#include <atomic>
#include <string>

#include "trace.h"

namespace android {
namespace NSShot {

namespace {

std::atomic<int> objects_made{0};

}  // namespace

Ormix_facebeauty::Ormix_facebeauty(const char* name, uint32_t shotMode, int32_t openId)
    : mSerial(++objects_made)
{
    trace_call("Ormix_facebeauty#" + std::to_string(mSerial) + "::Ormix_facebeauty " +
               (name != nullptr ? name : "(null)") + " " + std::to_string(shotMode) + " " +
               std::to_string(openId));
}

Ormix_facebeauty::~Ormix_facebeauty()
{
    trace_call("Ormix_facebeauty#" + std::to_string(mSerial) + "::~Ormix_facebeauty");
}

bool Ormix_facebeauty::setCallback(void* user)
{
    (void)user;
    trace_call("Ormix_facebeauty#" + std::to_string(mSerial) + "::setCallback");
    return true;
}

bool Ormix_facebeauty::sendCommand(uint32_t cmd, uint32_t arg1, uint32_t arg2)
{
    trace_call("Ormix_facebeauty#" + std::to_string(mSerial) + "::sendCommand " +
               std::to_string(cmd) + " " + std::to_string(arg1) + " " + std::to_string(arg2));
    return true;
}

bool Ormix_facebeauty::setShotParam(const void* param, uint32_t size)
{
    (void)param;
    trace_call("Ormix_facebeauty#" + std::to_string(mSerial) + "::setShotParam " +
               std::to_string(size));
    return true;
}

// Reads the faces through the handed pointers, as the library does, and traces the count,
// then each face's twelve record values and its two pair values.
bool Ormix_facebeauty::setFaceMetadata(FaceMetadata* faces)
{
    std::string line = "Ormix_facebeauty#" + std::to_string(mSerial) + "::setFaceMetadata";
    if (faces == nullptr) {
        trace_call(line + " null");
        return false;
    }
    line += " " + std::to_string(faces->face_count);
    for (int32_t i = 0; i < faces->face_count; i++) {
        if (faces->faces != nullptr) {
            const FaceRecord& face = faces->faces[i];
            for (int32_t value : {face.left, face.top, face.right, face.bottom})
                line += " " + std::to_string(value);
            for (int32_t value : face.further)
                line += " " + std::to_string(value);
        }
        if (faces->face_pairs != nullptr) {
            const FacePair& pair = faces->face_pairs[i];
            line += " " + std::to_string(pair.first) + " " + std::to_string(pair.second);
        }
    }
    trace_call(line);
    return true;
}

bool Ormix_facebeauty::setJpegParam(const void* param, uint32_t size)
{
    (void)param;
    trace_call("Ormix_facebeauty#" + std::to_string(mSerial) + "::setJpegParam " +
               std::to_string(size));
    return true;
}

}  // namespace NSShot
}  // namespace android
