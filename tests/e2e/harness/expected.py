"""What the program writes and calls, each text once: the banner and help screen from the
README's session (scripts/readme-session.sh), the prompt, the console's replies, cap's echo and
progress lines and shot calls, and the stand-ins' trace around them.

Knobs: none. The README is the one place of the start-up screen; a README that does not show
its session as scripts/readme-session.sh reads it ends the run with that script's complaint.
"""
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
SOURCE_DIR = "hardware/camera/hal/adapter/Scenario/Shot/FBShot/TestFBShot"


def readme_session(part):
    """A part of the session that README.md shows (input, stdout, start or trace), as
    scripts/readme-session.sh prints it."""
    done = subprocess.run(["bash", os.path.join(ROOT, "scripts", "readme-session.sh"), part],
                          capture_output=True, check=False)
    if done.returncode != 0:
        sys.exit("scripts/readme-session.sh %s: %s" % (part, done.stderr.decode("latin-1")))
    return done.stdout.decode("latin-1")


# The banner line, then the help screen: the README's session before its first prompt.
BANNER, HELP = readme_session("start").split("\n", 1)
BANNER += "\n"
PROMPT = "Input Cmd#"
INVALID = "Invalid Command\n"
EXIT = "Exit From CLI\n"
SIGNAL_LINE = "This signal is 10 \n"

SENSOR_UP = ["SensorHal::createInstance", "SensorHal::prepare",
             "SensorHal::control 1 4096 0 0 0", "SensorHal::start"]
SENSOR_DOWN = ["SensorHal::stop", "SensorHal::release"]

# cap's echo of what it was given, then its progress lines, one before each shot call and a
# last one after them.
ECHO = "capture width:%d, height:%d, mode:%d, image:%s 12345678\n"
DEFAULT_SIZE = (2560, 1920)
METADATA, CREATE, CREATED, CREATE_SHOT, SEND = (
    "FBmetadata \n", "Create Ormix_facebeauty \n", "Created Ormix_facebeauty xxx \n",
    "Create pSingleShot \n", "sendCommand eCmd_capture \n")
PROGRESS = [METADATA, CREATE, CREATED, CREATE_SHOT, SEND]

# The six faces: rectangle, then the pair; the eight further values are zero.
FACES = [(-350, 58, 225, 825, 0, 0), (-112, -708, 262, -208, 0, 0), (393, -716, 875, -75, 0, 0),
         (-825, 216, -587, 533, 0, 0), (400, 150, 781, 658, 0, 3), (-856, -708, -518, -175, 0, 11)]
FACE_VALUES = " ".join(" ".join(map(str, face[:4] + (0,) * 8 + face[4:])) for face in FACES)


def session(*replies):
    """Whole stdout of a run: banner, help, then a prompt before each reply and a last one."""
    return BANNER + HELP + "".join(PROMPT + reply for reply in replies) + PROMPT


def traced(*console_calls):
    """Whole trace of a run that ends normally, with the console's own calls in between."""
    return SENSOR_UP + list(console_calls) + SENSOR_DOWN


def capture(width=DEFAULT_SIZE[0], height=DEFAULT_SIZE[1], mode=0, image="8"):
    """Stdout of one cap command."""
    return ECHO % (width, height, mode, image) + "".join(PROGRESS)


def capture_until(line, through=False):
    """Stdout of a bare cap up to its progress line line (through it, when through)."""
    cap = capture()
    at = cap.index(line)
    return cap[:at + len(line) if through else at]


def shot(number):
    """Trace of one cap command, made on shot object number."""
    name = "Ormix_facebeauty#%d::" % number
    return [name + "Ormix_facebeauty FBtestshot 0 0",
            name + "setFaceMetadata 6 " + FACE_VALUES,
            name + "sendCommand 4 0 0"]


def shots(count):
    """Trace of count cap commands."""
    return [call for number in range(1, count + 1) for call in shot(number)]


ONE = shot(1)


def log_entry(record_name, message):
    """The stderr line of the program's log call that uses record_name."""
    path = os.path.join(SOURCE_DIR, "test_fbshot.cpp")
    with open(os.path.join(ROOT, path)) as source:
        lines = source.read().split("\n")
    start = next(i for i, text in enumerate(lines) if "&" + record_name in text)
    number = next(i for i in range(start, len(lines)) if "__LINE__" in lines[i]) + 1
    signature = "int main_singleshot(int, char**)"
    return "E/QuorvelTest: [%s] %s (%s){#%d:%s}\r\n" % (signature, message, signature, number, path)
