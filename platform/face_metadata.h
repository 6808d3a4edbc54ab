// The face records handed to the face-beauty shot: layout of the platform's 32-bit ABI.
#ifndef PLATFORM_FACE_METADATA_H
#define PLATFORM_FACE_METADATA_H

#include <cstddef>
#include <cstdint>

// One detected face: its rectangle, then eight further values the shot may use.
struct FaceRecord {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
    int32_t further[8];
};

// A per-face pair of values, in the same order as the face records.
struct FacePair {
    int32_t first;
    int32_t second;
};

// The set of faces: how many entries of both arrays are valid, and where the arrays are.
struct FaceMetadata {
    int32_t face_count;
    FaceRecord* faces;
    FacePair* face_pairs;
};

static_assert(sizeof(FaceRecord) == 48, "FaceRecord is twelve int32 values");
static_assert(offsetof(FaceRecord, left) == 0 && offsetof(FaceRecord, top) == 4 &&
              offsetof(FaceRecord, right) == 8 && offsetof(FaceRecord, bottom) == 12 &&
              offsetof(FaceRecord, further) == 16, "FaceRecord field offsets");
static_assert(sizeof(FacePair) == 8 && offsetof(FacePair, second) == 4, "FacePair layout");

// The library is 32-bit: where pointers are 4 bytes, the record must match it exactly. Written
// without a conditional block, so that every compiler and target reads the same declarations.
#define FACE_METADATA_LAYOUT_CHECKED (UINTPTR_MAX == 0xffffffffu)
static_assert(!FACE_METADATA_LAYOUT_CHECKED || sizeof(void*) == 4, "4-byte pointers");
static_assert(!FACE_METADATA_LAYOUT_CHECKED || sizeof(FaceMetadata) == 12,
              "FaceMetadata is 12 bytes");
static_assert(!FACE_METADATA_LAYOUT_CHECKED ||
                  (offsetof(FaceMetadata, face_count) == 0 && offsetof(FaceMetadata, faces) == 4 &&
                   offsetof(FaceMetadata, face_pairs) == 8),
              "FaceMetadata field offsets");

#endif
