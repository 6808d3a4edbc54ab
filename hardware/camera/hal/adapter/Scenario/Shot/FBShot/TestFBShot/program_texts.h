// Every text the program writes to stdout, the format of each line it fills in and the values
// cap echoes when not given: what the program prints is changed here. Definitions only, so
// that the benchmark's loop writes the same bytes from here too.
#ifndef PROGRAM_TEXTS_H
#define PROGRAM_TEXTS_H

// The start line, written before the help screen.
inline constexpr char start_line[] = "SingleShot Test ";

// The help screen: its frame, then a row for each built-in (word, alias, usage) and for each
// command of the table (word, usage). The formats are macros, so that the compiler checks
// each against its arguments.
inline constexpr const char* help_frame[] = {
    "",
    "***********************************************************",
    "* Quorvel SingleShot CLI Test                                                  *",
    "* Current Support Commands                                *",
    "===========================================================",
};
#define BUILTIN_ROW_FORMAT "%s/%s    [%s]\n"
#define COMMAND_ROW_FORMAT "%s    [%s]\n"

// The commands' usage texts, as their help screen rows show them.
inline constexpr char help_usage[] = "Help";
inline constexpr char exit_usage[] = "Exit";
inline constexpr char capture_usage[] =
    "cap <mode:0:prv, 1:cap> <width> <height> <img:1:raw, 2:yuv, 4:postview, 8:jpeg>";

// The console: its prompt (no line feed), the reply to a word it does not know or a line
// too long, and exit's line.
inline constexpr char console_prompt[] = "Input Cmd#";
inline constexpr char invalid_command_line[] = "Invalid Command";
inline constexpr char exit_line[] = "Exit From CLI";

// cap: the echo of its parameters (width, height, mode, image), with the values it takes
// when they are not given, then a progress line before each step of the capture and one after it.
#define CAPTURE_ECHO_FORMAT "capture width:%d, height:%d, mode:%d, image:%x 12345678\n"
inline constexpr int capture_default_mode = 0;
inline constexpr int capture_default_width = 2560;
inline constexpr int capture_default_height = 1920;
inline constexpr unsigned capture_default_image = 8;
inline constexpr char before_fixture_line[] = "FBmetadata ";
inline constexpr char before_shot_line[] = "Create Ormix_facebeauty ";
inline constexpr char before_faces_line[] = "Created Ormix_facebeauty xxx ";
inline constexpr char before_capture_line[] = "Create pSingleShot ";
inline constexpr char after_capture_line[] = "sendCommand eCmd_capture ";

// SIGUSR1's line: this, the signal's number in decimal, then " \n".
inline constexpr char signal_line_start[] = "This signal is ";

#endif
