// The six faces that every capture hands to the shot, in static storage for the process's life.
#include "face_fixture.h"

FaceMetadata face_fixture;
FaceRecord face_fixture_records[face_fixture_size];
FacePair face_fixture_pairs[face_fixture_size];

namespace {

struct FixtureFace {
    int32_t left, top, right, bottom;
    int32_t pair_first, pair_second;
};

const FixtureFace fixture_faces[] = {
    {-350, 58, 225, 825, 0, 0},
    {-112, -708, 262, -208, 0, 0},
    {393, -716, 875, -75, 0, 0},
    {-825, 216, -587, 533, 0, 0},
    {400, 150, 781, 658, 0, 3},
    {-856, -708, -518, -175, 0, 11},
};

const int32_t fixture_face_count = sizeof fixture_faces / sizeof fixture_faces[0];

}  // namespace

// Writes only the rectangles, the pairs and the count; every fill writes the same values.
void fill_face_fixture()
{
    face_fixture.faces = &face_fixture_records[0];
    face_fixture.face_pairs = &face_fixture_pairs[0];
    for (int32_t i = 0; i < fixture_face_count; i++) {
        const FixtureFace& face = fixture_faces[i];
        face_fixture_records[i].left = face.left;
        face_fixture_records[i].top = face.top;
        face_fixture_records[i].right = face.right;
        face_fixture_records[i].bottom = face.bottom;
        face_fixture_pairs[i].first = face.pair_first;
        face_fixture_pairs[i].second = face.pair_second;
    }
    face_fixture.face_count = fixture_face_count;
}
