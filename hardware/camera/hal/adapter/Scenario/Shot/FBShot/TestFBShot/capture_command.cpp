// The cap command: echoes the capture parameters, then hands the face fixture to a new
// face-beauty shot object and tells it to capture.
#include "Ormix_facebeauty.h"
#include "commands.h"
#include "console_output.h"
#include "face_fixture.h"
#include "number_read.h"
#include "program_texts.h"

// Takes mode; or mode, width and height; or those and the image in hexadecimal. Any
// other argument count, and any unreadable number, leaves the defaults. The parameters
// reach only the echo line. Each progress line is out before the call it announces, so a
// reader sees how far a capture got. Returns 0; the shot's results are not examined.
int capture_command(int argc, char** argv)
{
    int32_t mode = capture_default_mode;
    int32_t width = capture_default_width;
    int32_t height = capture_default_height;
    uint32_t image = capture_default_image;
    if (argc == 1) {
        mode = read_decimal(argv[0]);
    } else if (argc == 3 || argc == 4) {
        mode = read_decimal(argv[0]);
        width = read_decimal(argv[1]);
        height = read_decimal(argv[2]);
        if (argc == 4)
            read_hex(argv[3], &image);
    }
    out_format(CAPTURE_ECHO_FORMAT, width, height, mode, image);

    out_line(before_fixture_line);
    fill_face_fixture();

    out_line(before_shot_line);
    out_flush();
    // Never destroyed: the shot may still be working, and keeps the fixture's address.
    android::NSShot::Ormix_facebeauty* pSingleShot =
        new android::NSShot::Ormix_facebeauty("FBtestshot", 0, 0);

    out_line(before_faces_line);
    out_flush();
    pSingleShot->setFaceMetadata(&face_fixture);

    out_line(before_capture_line);
    out_flush();
    pSingleShot->sendCommand(android::NSShot::eCmd_capture, 0, 0);

    out_line(after_capture_line);
    return 0;
}
