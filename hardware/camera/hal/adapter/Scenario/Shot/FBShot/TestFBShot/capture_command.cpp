// The cap command: echoes the capture parameters, then hands the face fixture to a new
// face-beauty shot object and tells it to capture.
#include "Ormix_facebeauty.h"
#include "commands.h"
#include "console_output.h"
#include "face_fixture.h"
#include "number_read.h"

const char capture_usage[] =
    "cap <mode:0:prv, 1:cap> <width> <height> <img:1:raw, 2:yuv, 4:postview, 8:jpeg>";

// Takes mode; or mode, width and height; or those and the image in hexadecimal. Any
// other argument count, and any unreadable number, leaves the defaults. The parameters
// reach only the echo line. Each progress line is out before the call it announces, so a
// reader sees how far a capture got. Returns 0; the shot's results are not examined.
int capture_command(int argc, char** argv)
{
    int32_t mode = 0;
    int32_t width = 2560;
    int32_t height = 1920;
    uint32_t image = 8;
    if (argc == 1) {
        mode = read_decimal(argv[0]);
    } else if (argc == 3 || argc == 4) {
        mode = read_decimal(argv[0]);
        width = read_decimal(argv[1]);
        height = read_decimal(argv[2]);
        if (argc == 4)
            read_hex(argv[3], &image);
    }
    out_format("capture width:%d, height:%d, mode:%d, image:%x 12345678\n", width, height, mode,
           image);

    out_line("FBmetadata ");
    fill_face_fixture();

    out_line("Create Ormix_facebeauty ");
    out_flush();
    // Never destroyed: the shot may still be working, and keeps the fixture's address.
    android::NSShot::Ormix_facebeauty* pSingleShot =
        new android::NSShot::Ormix_facebeauty("FBtestshot", 0, 0);

    out_line("Created Ormix_facebeauty xxx ");
    out_flush();
    pSingleShot->setFaceMetadata(&face_fixture);

    out_line("Create pSingleShot ");
    out_flush();
    pSingleShot->sendCommand(android::NSShot::eCmd_capture, 0, 0);

    out_line("sendCommand eCmd_capture ");
    return 0;
}
