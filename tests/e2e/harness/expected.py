"""What the program writes and calls, each text once: what README.md's session shows (the banner
and help screen, the prompt, cap's echo and progress lines, the replies to an unknown word and
to exit), read from there through scripts/readme-session.sh; what it does not show (cap's
defaults, the SIGUSR1 line); and the stand-ins' trace around the shot calls.

Knobs: none. The README is the tests' one place of what its session shows; a README that does
not show its session as scripts/readme-session.sh reads it, or whose session is not a cap with
its four arguments, an unknown word and exit, ends the run with the complaint.
"""
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
SOURCE_DIR = "hardware/camera/hal/adapter/Scenario/Shot/FBShot/TestFBShot"


def readme_session(part):
    """A part of the session that README.md shows (input, stdout, start, prompt or trace), as
    scripts/readme-session.sh prints it."""
    done = subprocess.run(["bash", os.path.join(ROOT, "scripts", "readme-session.sh"), part],
                          capture_output=True, check=False)
    if done.returncode != 0:
        sys.exit("scripts/readme-session.sh %s: %s" % (part, done.stderr.decode("latin-1")))
    return done.stdout.decode("latin-1")


def readme_replies():
    """The README's session as the prompt, what comes before the first, and the (input line,
    reply) of its three commands: a cap with its four arguments, an unknown word, then exit.
    A reply is what comes between one prompt and the next."""
    prompt, stdout = readme_session("prompt"), readme_session("stdout")
    start, _, rest = stdout.partition(prompt)
    lines = readme_session("input").splitlines()
    replies = rest.split(prompt)[:-1]
    words = [line.split()[:1] for line in lines]
    if (len(lines) != 3 or len(replies) != 3 or len(lines[0].split()) != 5
            or words[0] != ["cap"] or words[1] in ([], ["cap"], ["exit"]) or words[2] != ["exit"]):
        sys.exit("README.md, A session: not a cap with its four arguments, an unknown word, "
                 "then exit, each with its reply")
    return prompt, start, list(zip(lines, replies))


def echo_format(command, echo):
    """The format of cap's echo, from the README's: its width, height and mode as %d and its
    image as %s, where the line shows them in that order."""
    mode, width, height, image = command.split()[1:]
    pieces, at = [], 0
    for value, conversion in ((width, "%d"), (height, "%d"), (mode, "%d"), (image.lower(), "%s")):
        found = echo.find(value, at)
        if found < 0:
            sys.exit("README.md, A session: cap's echo %r does not show %r after its byte %d"
                     % (echo, value, at))
        pieces.append(echo[at:found].replace("%", "%%") + conversion)
        at = found + len(value)
    return "".join(pieces) + echo[at:].replace("%", "%%")


PROMPT, START, ((CAP_COMMAND, _CAP_REPLY), (_, INVALID), (_, EXIT)) = readme_replies()
# The banner line, then the help screen: the README's session before its first prompt.
BANNER, HELP = START.split("\n", 1)
BANNER += "\n"
# cap's echo of what it was given, then its progress lines, one before each shot call and a
# last one after them.
_CAP_LINES = _CAP_REPLY.splitlines(keepends=True)
if len(_CAP_LINES) != 6:
    sys.exit("README.md, A session: cap's reply is not its echo and five progress lines")
ECHO = echo_format(CAP_COMMAND, _CAP_LINES[0])
PROGRESS = _CAP_LINES[1:]
METADATA, CREATE, CREATED, CREATE_SHOT, SEND = PROGRESS

SENSOR_UP = ["SensorHal::createInstance", "SensorHal::prepare",
             "SensorHal::control 1 4096 0 0 0", "SensorHal::start"]
SENSOR_DOWN = ["SensorHal::stop", "SensorHal::release"]

# What the README does not show: the SIGUSR1 line, and the values cap takes when it is not
# given them.
SIGNAL_LINE = "This signal is 10 \n"
DEFAULT_SIZE = (2560, 1920)
DEFAULT_MODE, DEFAULT_IMAGE = 0, "8"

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


def capture(width=DEFAULT_SIZE[0], height=DEFAULT_SIZE[1], mode=DEFAULT_MODE,
            image=DEFAULT_IMAGE):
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
