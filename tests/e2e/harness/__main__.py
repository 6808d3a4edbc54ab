"""Lists the tests of end-to-end files: "python3 -m harness X..." (from tests/e2e) prints a
line "X Class.method" for each test of each test_X.py, one CTest test each."""
import sys

from .runner import list_tests

list_tests(sys.argv[1:])
