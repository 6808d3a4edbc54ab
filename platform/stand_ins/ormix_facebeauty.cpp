// Host stand-in for the platform's face-beauty shot: numbers its objects and traces each call.
#include "Ormix_facebeauty.h"

#include <atomic>
#include <cstdio>
#include <pthread.h>
#include <unistd.h>

#include "trace.h"

namespace android {
namespace NSShot {

namespace {

std::atomic<int> objects_made{0};

// Appends " value" for each value to text (size bytes, zero-terminated at *length).
void append_values(char* text, size_t size, size_t* length, const int32_t* values, int count)
{
    for (int i = 0; i < count && *length < size; i++) {
        int more = snprintf(text + *length, size - *length, " %d", static_cast<int>(values[i]));
        if (more > 0)
            *length += static_cast<size_t>(more);
    }
    if (*length >= size)
        *length = size - 1;
}

// The shot's own thread, as a real capture pipeline has: named "shot N" after its object,
// it waits for work that never comes, without CPU, until the process ends.
void* shot_pipeline(void* serial)
{
    char name[16];
    snprintf(name, sizeof name, "shot %d", static_cast<int>(reinterpret_cast<intptr_t>(serial)));
    pthread_setname_np(pthread_self(), name);
    for (;;)
        pause();
    return nullptr;
}

}  // namespace

// With FBSHOT_STUB_SHOT_THREADS=1 each object starts a thread of its own that lives on; it
// inherits the signal mask of the thread that constructs the object, as any thread does.
Ormix_facebeauty::Ormix_facebeauty(const char* name, uint32_t shotMode, int32_t openId)
    : mSerial(++objects_made)
{
    enter_call("Ormix_facebeauty::Ormix_facebeauty", mSerial, "%s %u %d",
               name != nullptr ? name : "(null)", static_cast<unsigned>(shotMode),
               static_cast<int>(openId));
    if (shot_threads_wanted()) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, shot_pipeline,
                           reinterpret_cast<void*>(static_cast<intptr_t>(mSerial))) == 0)
            pthread_detach(thread);
    }
}

Ormix_facebeauty::~Ormix_facebeauty()
{
    enter_call("Ormix_facebeauty::~Ormix_facebeauty", mSerial, nullptr);
}

bool Ormix_facebeauty::setCallback(void* user)
{
    (void)user;
    enter_call("Ormix_facebeauty::setCallback", mSerial, nullptr);
    return true;
}

bool Ormix_facebeauty::sendCommand(uint32_t cmd, uint32_t arg1, uint32_t arg2)
{
    enter_call("Ormix_facebeauty::sendCommand", mSerial, "%u %u %u", static_cast<unsigned>(cmd),
               static_cast<unsigned>(arg1), static_cast<unsigned>(arg2));
    return true;
}

bool Ormix_facebeauty::setShotParam(const void* param, uint32_t size)
{
    (void)param;
    enter_call("Ormix_facebeauty::setShotParam", mSerial, "%u", static_cast<unsigned>(size));
    return true;
}

// Reads the faces through the handed pointers, as the library does, and traces the count,
// then each face's twelve record values and its two pair values.
bool Ormix_facebeauty::setFaceMetadata(FaceMetadata* faces)
{
    if (faces == nullptr) {
        enter_call("Ormix_facebeauty::setFaceMetadata", mSerial, "null");
        return false;
    }
    char values[3072] = "";
    size_t length = 0;
    if (tracing_calls()) {
        append_values(values, sizeof values, &length, &faces->face_count, 1);
        for (int32_t i = 0; i < faces->face_count; i++) {
            if (faces->faces != nullptr) {
                const FaceRecord& f = faces->faces[i];
                const int32_t record[12] = {f.left,       f.top,        f.right,      f.bottom,
                                            f.further[0], f.further[1], f.further[2], f.further[3],
                                            f.further[4], f.further[5], f.further[6], f.further[7]};
                append_values(values, sizeof values, &length, record, 12);
            }
            if (faces->face_pairs != nullptr) {
                const FacePair& p = faces->face_pairs[i];
                const int32_t pair[2] = {p.first, p.second};
                append_values(values, sizeof values, &length, pair, 2);
            }
        }
    }
    // The values begin with a space of their own.
    enter_call("Ormix_facebeauty::setFaceMetadata", mSerial, "%s", values + (length > 0));
    return true;
}

bool Ormix_facebeauty::setJpegParam(const void* param, uint32_t size)
{
    (void)param;
    enter_call("Ormix_facebeauty::setJpegParam", mSerial, "%u", static_cast<unsigned>(size));
    return true;
}

}  // namespace NSShot
}  // namespace android
