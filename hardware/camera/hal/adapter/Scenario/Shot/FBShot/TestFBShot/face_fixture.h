// The face fixture: the six faces handed to every shot, in static storage.
#ifndef FACE_FIXTURE_H
#define FACE_FIXTURE_H

#include "face_metadata.h"

const int face_fixture_size = 15;
extern FaceMetadata face_fixture;
extern FaceRecord face_fixture_records[face_fixture_size];
extern FacePair face_fixture_pairs[face_fixture_size];

// Points the record at its arrays and writes the six faces and the count; nothing else.
void fill_face_fixture();

#endif
