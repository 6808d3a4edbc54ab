"""Checks that each named file is a 32-bit little-endian ARM EABI5 hard-float ELF executable."""
import struct
import sys

EM_ARM = 40
EF_ARM_EABI_VER5 = 0x05000000
EF_ARM_ABI_FLOAT_HARD = 0x00000400


def check(path):
    with open(path, "rb") as f:
        header = f.read(52)
    if header[:4] != b"\x7fELF":
        return "not an ELF file"
    if header[4] != 1 or header[5] != 1:
        return "not 32-bit little-endian (class %d, data %d)" % (header[4], header[5])
    machine, = struct.unpack_from("<H", header, 18)
    flags, = struct.unpack_from("<I", header, 36)
    if machine != EM_ARM:
        return "machine %d, not ARM" % machine
    if flags & 0xff000000 != EF_ARM_EABI_VER5 or not flags & EF_ARM_ABI_FLOAT_HARD:
        return "flags %#x: not EABI5 hard-float" % flags
    return None


failures = [(path, problem) for path in sys.argv[1:] for problem in [check(path)] if problem]
for path, problem in failures:
    print("%s: %s" % (path, problem))
print("%d passed, %d failed" % (len(sys.argv) - 1 - len(failures), len(failures)))
sys.exit(1 if failures else 0)
