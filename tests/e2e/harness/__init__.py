"""The end-to-end tests' harness, one job a module: expected (what the program writes and
calls), compare (short reports of a mismatch), waits (the one wait and the one reader), launch
(how the program is started), program (running it), procfs (what its process shows), stdouts
(stdouts filled, held or left), skips (what a build's checker forbids), rows (cases as data),
slots (how many programs at once), case (the test case), watcher (no process outlives the run)
and runner (the command line and the status). A test file imports this package only."""
from . import launch
from .case import ProgramTest
from .compare import around, difference
from .expected import (BANNER, CREATE, CREATE_SHOT, CREATED, DEFAULT_SIZE, ECHO, EXIT, HELP,
                       INVALID, METADATA, ONE, PROGRESS, PROMPT, ROOT, SEND, SENSOR_DOWN,
                       SENSOR_UP, SIGNAL_LINE, capture, capture_until, log_entry,
                       readme_session, session, shot, shots, traced)
from .launch import under_emulator, under_valgrind
from .procfs import (cpu_seconds, held_descriptors, thread_count, thread_ids, thread_status,
                     wait_for_fewer_threads, wait_for_thread, wait_until_waiting, wake_pipe_count)
from .program import (Live, close_fds, ended, kill, no_wake_pipe, read_trace, read_write_log,
                      run, scratch, start, with_write_shim)
from .runner import SKIPPED, main
from .stdouts import (EXIT_HEAD, exit_into_a_nearly_full_pipe, fill, fill_pty, held_bytes,
                      other_end_gone, start_on_caps, wait_until_full)
from .waits import SLOWDOWN, WAIT, Reader, read_from, wait_until
from . import skips
