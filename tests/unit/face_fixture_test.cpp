// The face fixture after a fill, and its layout as the 32-bit library reads it.
#include <gtest/gtest.h>

#include <cstring>

#include "face_fixture.h"

namespace {

// One row holds a face's rectangle and then its pair, flattened, though the fixture keeps the two
// in separate arrays that share an index.
struct Expected {
    int32_t left, top, right, bottom, first, second;
};

// Row i is checked against record i and pair i, so the order matters. Only the last two rows have
// a pair that is not 0, 0.
const Expected expected[] = {
    {-350, 58, 225, 825, 0, 0},   {-112, -708, 262, -208, 0, 0}, {393, -716, 875, -75, 0, 0},
    {-825, 216, -587, 533, 0, 0}, {400, 150, 781, 658, 0, 3},    {-856, -708, -518, -175, 0, 11},
};

// Looks at raw bytes, so padding counts too; a size of 0 gives true.
bool all_zero(const void* data, size_t size)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; i++) {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}

TEST(FaceFixture, FillWritesSixFacesAndNothingElse)
{
    for (int round = 0; round < 2; round++) {
        fill_face_fixture();
        EXPECT_EQ(face_fixture.face_count, 6);
        EXPECT_EQ(face_fixture.faces, &face_fixture_records[0]);
        EXPECT_EQ(face_fixture.face_pairs, &face_fixture_pairs[0]);
        for (int i = 0; i < 6; i++) {
            SCOPED_TRACE(i);
            const FaceRecord& face = face_fixture_records[i];
            EXPECT_EQ(face.left, expected[i].left);
            EXPECT_EQ(face.top, expected[i].top);
            EXPECT_EQ(face.right, expected[i].right);
            EXPECT_EQ(face.bottom, expected[i].bottom);
            EXPECT_LT(face.left, face.right);
            EXPECT_LT(face.top, face.bottom);
            EXPECT_TRUE(all_zero(face.further, sizeof face.further));
            EXPECT_EQ(face_fixture_pairs[i].first, expected[i].first);
            EXPECT_EQ(face_fixture_pairs[i].second, expected[i].second);
        }
        EXPECT_TRUE(all_zero(&face_fixture_records[6], 9 * sizeof(FaceRecord)));
        EXPECT_TRUE(all_zero(&face_fixture_pairs[6], 9 * sizeof(FacePair)));
    }
}

// The library sees 12 bytes: count at 0, then the two 4-byte pointers at 4 and 8. Built only
// where pointers are 4 bytes, as the device's are (the arm build), so that no build registers
// a test that can never run there.
#if FACE_METADATA_LAYOUT_CHECKED
TEST(FaceFixture, ThirtyTwoBitLibraryReadsRawOffsets)
{
    fill_face_fixture();
    unsigned char raw[sizeof(FaceMetadata)];
    memcpy(raw, &face_fixture, sizeof raw);
    int32_t count;
    uint32_t faces;
    uint32_t pairs;
    memcpy(&count, raw + 0, 4);
    memcpy(&faces, raw + 4, 4);
    memcpy(&pairs, raw + 8, 4);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(faces, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&face_fixture_records[0])));
    EXPECT_EQ(pairs, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&face_fixture_pairs[0])));
    int32_t rect[4];
    memcpy(rect, reinterpret_cast<const unsigned char*>(&face_fixture_records[5]), sizeof rect);
    EXPECT_EQ(rect[0], -856);
    EXPECT_EQ(rect[3], -175);
}
#endif

}  // namespace
